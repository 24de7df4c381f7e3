#pragma once
// Starting programs as the user from a copy that runs as administrator. Anything the elevated copy
// starts itself runs elevated, with every library it finds in its own (user-writable) folder. The
// desktop shell of the user's session runs with the user's normal rights, so a program that the
// shell starts at the elevated copy's request runs as the user, like one started from its shortcut.

#include <string>

namespace nv {

// The desktop shell of this desktop runs without elevation, as this process's own account: a
// program it starts runs as the user who elevated this copy, not as another administrator.
bool DesktopShellRunsAsThisUser();

// Asks the desktop shell, through its automation objects, to open the program with the arguments
// (may be empty) in the working folder; true when the shell took the request.
bool RunThroughDesktopShell(const std::wstring& program, const std::wstring& arguments,
                            const std::wstring& folder);

}  // namespace nv
