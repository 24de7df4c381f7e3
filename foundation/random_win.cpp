/*
 * Asks BCryptGenRandom for the bytes, with no algorithm handle of its own.
 */
#include "foundation/random.h"

#include <windows.h>

#include <bcrypt.h>

namespace nv {

bool FillRandom(void* data, std::size_t length) {
    // The call takes a 32-bit count; a longer request would be cut short and leave bytes unfilled.
    if (length > MAXDWORD)
        return false;
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(data), static_cast<ULONG>(length),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace nv
