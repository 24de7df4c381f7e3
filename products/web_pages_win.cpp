#include <windows.h>
#include <shellapi.h>

#include "admin/desktop_shell_win.h"
#include "foundation/safe_file.h"
#include "products/web_pages.h"

namespace nv {

bool OpenThroughDesktopShell(const std::wstring& address) {
    return RunThroughDesktopShell(address, std::wstring(), std::wstring());
}

LinkSystem RealSystem() {
    LinkSystem system;
    system.runningAsAdministrator = [] { return IsStrictMode(); };
    // The shell must run unelevated and as this user: a page opened through another
    // administrator's shell would run with that account's rights.
    system.shellRunsUnelevated = [] { return DesktopShellRunsAsThisUser(); };
    system.openThroughShell = [](const std::wstring& address) { return OpenThroughDesktopShell(address); };
    system.openDirectly = [](const std::wstring& address) {
        const HINSTANCE answer =
            ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return reinterpret_cast<INT_PTR>(answer) > 32;
    };
    return system;
}

OpenPageResult OpenWebPage(const std::wstring& address) {
    return OpenWebPageWith(address, RealSystem());
}

}  // namespace nv
