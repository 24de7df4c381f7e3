// Random bytes from the system's preferred generator, for keys, nonces, names and passphrases that
// nobody may guess.
#pragma once

#include <cstddef>

namespace nv {

// Fills `length` bytes at `data`; false when the system's generator failed (the bytes are then not
// to be used). Windows build only.
bool FillRandom(void* data, std::size_t length);

}  // namespace nv
