#include "products/web_pages.h"

#include <string_view>

#include "products/prerequisites.h"

namespace nv {

std::vector<std::wstring> AllowedPages() {
    std::vector<std::wstring> pages;
    for (const char* id : {"dotnet-desktop-runtime", "dotnet-runtime", "webview2", "vc-runtime"}) {
        // The addresses are ASCII: each byte is one UTF-16 unit.
        if (const std::string page = ComponentDownloadPage(id); !page.empty()) {
            pages.emplace_back(page.begin(), page.end());
        }
    }
    return pages;
}

std::string CheckPagePolicy(const std::wstring& address) {
    const std::wstring_view text(address);
    if (!text.starts_with(L"https://") && !text.starts_with(L"http://")) {
        return kPageNotWebText;
    }
    for (const std::wstring& page : AllowedPages()) {
        if (page == address) {
            return {};
        }
    }
    return kPageNotNamedText;
}

OpenPageResult OpenWebPageWith(const std::wstring& address, const LinkSystem& system) {
    if (std::string refusal = CheckPagePolicy(address); !refusal.empty()) {
        return {2, "Not opened: " + refusal};
    }
    if (system.runningAsAdministrator()) {
        // A browser started from here would run as administrator: only the unelevated shell may
        // start it.
        if (!system.shellRunsUnelevated() || !system.openThroughShell(address)) {
            return {1, kPageAdministratorText};
        }
        return {0, {}};
    }
    if (!system.openDirectly(address)) {
        return {1, kPageNotOpenedText};
    }
    return {0, {}};
}

}  // namespace nv
