#pragma once
// Reading an open file at explicit offsets, so that the handle's own file pointer plays no part: a
// file held since its check (a download, a program about to start) reads the same wherever another
// reader of the handle left the pointer.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "foundation/file_handles.h"

namespace nv {

// Reads up to `count` bytes at `offset`; the number read (0 at the end and on failure).
std::uint32_t ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::uint32_t count);

// Reads the file from its first byte to its end and hands each piece of at most `block` bytes to
// `take`, in order. True when the end was reached; false when a read failed or `take` answered false
// (the last error is then that of the failure).
bool ReadEachBlock(FileHandle file, std::size_t block,
                   const std::function<bool(const void* data, std::size_t size)>& take);

}  // namespace nv
