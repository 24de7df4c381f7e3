#pragma once
// The Windows account the process runs as, as its token names it. A job names the asking user by
// it, and the elevated copy checks the user a door pairing is kept for against it.

#include <string>

namespace nv {

// The SID of the token's user as bytes; empty when the token cannot be read.
std::string CurrentUserSid();

// The same SID in its usual text form ("S-1-5-21-..."), UTF-8; empty when it cannot be read.
std::string CurrentUserSidText();

// Gives an open file or folder handle (opened with the rights to change its owner and access list)
// a protected access list of one entry, the current user with all file access, and the user as its
// owner; with `inherit`, files and folders made inside inherit the entry. True when Windows took it.
bool MakeUserOnly(void* handle, bool inherit);

}  // namespace nv
