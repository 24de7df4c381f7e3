// Opening a web page for the user. The installer opens only the download pages of the components
// it names itself, never an address that came from outside, and never starts a browser with
// administrator rights: elevated, it asks the unelevated desktop shell to open the page, and when
// that cannot be done it opens nothing and lets the user copy the address.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nv {

// The system operations that opening a page needs, so that the decisions run without the system.
// All four must be set.
struct LinkSystem {
    std::function<bool()> runningAsAdministrator;
    std::function<bool()> shellRunsUnelevated;
    std::function<bool(const std::wstring& address)> openThroughShell;
    std::function<bool(const std::wstring& address)> openDirectly;
};

struct OpenPageResult {
    // 0 opened; 1 not opened, the user may copy the address; 2 refused by the page rules.
    std::int32_t code = 1;
    std::string text;  // empty with code 0
};

inline constexpr char kPageNotWebText[] = "Only a web page (http or https) is opened, and this is not one.";
inline constexpr char kPageNotNamedText[] =
    "The installer opens only the pages it names itself, and this is not one of them.";
inline constexpr char kPageAdministratorText[] =
    "Running as administrator, the installer opens no web page itself. Copy the address and open it in "
    "your browser.";
inline constexpr char kPageNotOpenedText[] =
    "The page could not be opened. Copy its address and open it in your browser.";

// The download pages of the components products need, in a fixed order (a page shared by two
// components stands twice).
std::vector<std::wstring> AllowedPages();

// Empty when the address may be opened, else the refusal sentence. The comparison is exact: no
// case folding, no trailing slash added or dropped.
std::string CheckPagePolicy(const std::wstring& address);

// The whole decision over the given system operations.
OpenPageResult OpenWebPageWith(const std::wstring& address, const LinkSystem& system);

// Windows only: the real operations, and opening a page with them.
LinkSystem RealSystem();
OpenPageResult OpenWebPage(const std::wstring& address);
// Asks the desktop shell's own process to open the address, so that whatever opens it starts with
// the shell's rights. True only when the shell accepted it.
bool OpenThroughDesktopShell(const std::wstring& address);

}  // namespace nv
