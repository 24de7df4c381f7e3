/*
 * Deletes a firewall rule by running netsh.exe in a hidden process and waiting a bounded time for
 * it to end. RemoveRule takes the program path and the wait from one shared static, which
 * SetNetshForTests changes; while its path is empty, NetshPath supplies the system's own copy.
 * Every outcome returns an empty string, so only the log tells them apart.
 */
#include "products/firewall.h"

#include <windows.h>

#include <string>

#include "admin/start_environment.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace nv {

namespace {

constexpr DWORD kNetshWaitMs = 30000;

struct NetshForTests {
    std::wstring path;
    DWORD waitMs = kNetshWaitMs;
};

NetshForTests& TestNetsh() {
    static NetshForTests netsh;
    return netsh;
}

// Deleting a rule is best effort and never reported to the caller, but what went wrong is logged,
// so that a rule left behind can be explained.
class NetshFirewall final : public Firewall {
public:
    std::string RemoveRule(const std::wstring& name) override {
        const std::string rule = WideToUtf8(name);
        const std::wstring netsh = TestNetsh().path.empty() ? NetshPath() : TestNetsh().path;
        if (netsh.empty()) {
            LogLine("firewall: the rule " + rule + " was not removed: Windows did not say where netsh is.");
            return {};
        }
        const StartEnvironment environment = MakeStartEnvironment();
        if (environment.failed) {
            LogLine("firewall: the rule " + rule + " was not removed: " + environment.error);
            return {};
        }
        // Not const, because CreateProcessW may write into the command line buffer.
        std::wstring command = NetshDeleteRuleCommandLine(netsh, name);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        PROCESS_INFORMATION process{};
        DWORD flags = CREATE_NO_WINDOW;
        void* block = nullptr;
        // A null block lets netsh inherit this process's environment. A block of wide characters
        // needs the flag, or Windows would read it as ANSI text.
        if (!environment.block.empty()) {
            flags |= CREATE_UNICODE_ENVIRONMENT;
            block = const_cast<wchar_t*>(environment.block.data());
        }
        if (!CreateProcessW(netsh.c_str(), command.data(), nullptr, nullptr, FALSE, flags, block, nullptr,
                            &startup, &process)) {
            LogWindowsError("firewall: netsh could not be started to remove the rule " + rule,
                            GetLastError());
            return {};
        }
        const DWORD waited = WaitForSingleObject(process.hProcess, TestNetsh().waitMs);
        DWORD code = 0;
        // The timeout is tested first: a process still running reports exit code 259, which would
        // be logged as a failure.
        if (waited == WAIT_TIMEOUT) {
            LogLine("firewall: netsh did not finish removing the rule " + rule +
                    " in time; it is left to finish.");
        } else if (GetExitCodeProcess(process.hProcess, &code) && code != 0) {
            LogLine("firewall: netsh ended with exit code " + std::to_string(code) + " removing the rule " +
                    rule + " (it may not exist).");
        }
        // Closing the handles does not end the process, so a netsh that timed out keeps running.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return {};
    }
};

}  // namespace

std::wstring NetshPath() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // Zero means failure. A folder that is too small gives the size needed, terminator included,
    // so success is always below MAX_PATH.
    if (length == 0 || length >= MAX_PATH)
        return {};
    return std::wstring(folder, length) + L"\\netsh.exe";
}

Firewall& NetshFirewallInstance() {
    static NetshFirewall firewall;
    return firewall;
}

void SetNetshForTests(const std::wstring& path, std::uint32_t waitMs) {
    TestNetsh().path = path;
    // An empty path also restores the default wait: (L"", 0) gives 30000 ms, not 0.
    TestNetsh().waitMs = path.empty() ? kNetshWaitMs : waitMs;
}

}  // namespace nv
