// Reads where a shell link (.lnk) points, for tests that check the links the installer writes.
// Windows only.
#pragma once

#include <string>

namespace nv::test {

// The link's target path as written in it; empty when the link cannot be read.
std::wstring ShortcutTarget(const std::wstring& link);

}  // namespace nv::test
