#pragma once
// The core's Windows firewall rules are deleted by name: when the core is removed with everything,
// and, for the rule of the core's former TCP door, before a new core version starts. Deleting is
// best effort: a rule that does not exist is a normal case.

#include <cstdint>
#include <string>

namespace nv {

class Firewall {
public:
    virtual ~Firewall() = default;
    // Deletes the rule; an empty text on success, else the failure text.
    virtual std::string RemoveRule(const std::wstring& name) = 0;
};

// The system folder + "\netsh.exe"; empty when Windows gives no usable system folder.
std::wstring NetshPath();
// The quoted netsh path, " advfirewall firewall ", then "delete rule name=" and the quoted rule name.
std::wstring NetshDeleteRuleCommandLine(const std::wstring& netshPath, const std::wstring& rule);

// The process-wide implementation that runs netsh hidden and waits at most 30 seconds for it; it
// always answers an empty text (a start failure, an exit code or a time-out is logged).
Firewall& NetshFirewallInstance();

// Tests only: runs `path` in place of netsh and waits `waitMs` for it; an empty path restores netsh
// and its wait.
void SetNetshForTests(const std::wstring& path, std::uint32_t waitMs);

}  // namespace nv
