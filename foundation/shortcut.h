#pragma once
// Start-menu and desktop shortcuts, written through the shell's own link object. In strict mode the
// link's bytes go through the atomic, link-refusing write so an elevated copy cannot be redirected.

#include <string>

namespace nv {

// True when the shortcut file was written. An empty icon path leaves the icon to the target's own.
bool WriteShortcut(const std::wstring& linkPath, const std::wstring& target,
                   const std::wstring& workingFolder, const std::wstring& iconPath,
                   const std::wstring& description);

}  // namespace nv
