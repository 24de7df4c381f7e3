// The decisions of the product actions that need no system: which windows Close may ask to go,
// the lines of the older-versions list and the log lines of a choice. The window-thread halves of
// the actions (app/install_flow_win.h, app/row_actions_win.h, app/older_versions_win.h) use them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/product.h"

namespace nv {

// The lower-cased prefix ("c:\users\a\products\x\") that Close compares program paths with, or
// nothing when the folder is no absolute folder below a root: an empty, relative ("x",
// "C:x", "\x") or root ("C:\", "\\server\share") folder would match programs of every product, so
// Close asks no window at all for it. Only A to Z are lowered, as the running-program check does.
std::optional<std::wstring> CloseWindowsPrefix(const std::wstring& folder);

// The note of one release of the older-versions list: "released " + the date when the release
// time has at least 10 characters; then, with an installed version, "older than " or "newer than "
// it (after " · " when the note is not empty).
std::string OlderReleaseNote(const Product& release, std::string_view installedVersion);

// "older version chosen: " + code + " " + version, " (linux)" for a server, " over " + the
// installed version when one is known.
std::string OlderChosenLogLine(std::string_view code, std::string_view version, bool forLinux,
                               std::string_view installedVersion);

// The platform a versions list is asked for: "linux-x64" for a server, the product's own platform
// when it is a Linux one, else "win-x64".
std::string OlderVersionsPlatform(const Product& product, bool forLinux);

}  // namespace nv
