#pragma once
// The installer drives the Windows service manager through this one small interface, so that the
// install engine, the removal and the administrator step can query, stop, start, register, remove
// and list services without touching the system directly, and so that their logic runs against a
// substitute in tests. Failures are user texts (UTF-8); system failures are logged with their code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// A service's state as a number.
inline constexpr std::int32_t kServiceNotInstalled = 0;  // also: the manager or the service does not open
inline constexpr std::int32_t kServiceStopped = 1;
inline constexpr std::int32_t kServiceStarting = 2;
inline constexpr std::int32_t kServiceRunning = 3;
inline constexpr std::int32_t kServiceStopping = 4;
inline constexpr std::int32_t kServiceOther = 5;  // paused, pausing, continuing, or unreadable

struct ServiceStatus {
    std::int32_t state = kServiceNotInstalled;
    std::wstring commandLine;  // as the service manager keeps it; empty when unreadable
    // The rest of the registered settings, so that a failed re-registration can put the old ones
    // back. Empty when unreadable.
    std::wstring displayName;
    std::wstring description;
    std::wstring account;
    // The service manager starts it with Windows (automatic start); false also when unreadable.
    bool automaticStart = false;
};

// What Register writes.
struct ServiceDefinition {
    std::wstring name;
    std::wstring displayName;
    std::wstring description;
    std::wstring commandLine;
    std::wstring account;  // empty: LocalSystem
    // False: it starts only when asked (manual start), as an update keeps it until its new
    // version is confirmed.
    bool automaticStart = true;
};

class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    // Never fails: reports state 0 or 5 instead.
    virtual ServiceStatus Query(const std::wstring& service) = 0;
    // Each of these answers an empty text on success, else the user text.
    virtual std::string Stop(const std::wstring& service, std::uint32_t timeoutMs) = 0;
    virtual std::string Start(const std::wstring& service, std::uint32_t timeoutMs) = 0;
    virtual std::string Register(const ServiceDefinition& definition) = 0;
    virtual std::string Remove(const std::wstring& service) = 0;
    // The names of the Win32 services in every state; false with `error` set when the list could not
    // be read whole.
    virtual bool List(std::vector<std::wstring>& names, std::string& error) = 0;
    // Makes an existing service start with Windows (true) or only when asked (false).
    virtual std::string SetAutomaticStart(const std::wstring& service, bool automatic) = 0;
};

// The process-wide implementation over the Windows service manager.
ServiceControl& RealServiceControl();

// Whether a service's command line runs a program inside `folder` (case ignored); never for an
// empty folder.
bool RunsProgramIn(const std::wstring& commandLine, const std::wstring& folder);

// "not installed", "stopped", "starting", "running", "stopping", else "other".
std::string_view ServiceStateName(std::int32_t state);

// Logs the words with the Windows error code and its message, and returns the words followed by
// the short reason for the code.
std::string ServiceFailureText(std::string_view words, std::uint32_t code);

}  // namespace nv
