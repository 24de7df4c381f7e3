/*
 * Carries out ServiceControl on the Windows service manager API. Each operation opens its own
 * handles and closes them on return, so Real keeps nothing between calls. Start, Stop, Register,
 * Remove and SetAutomaticStart return an empty string on success and a sentence about the Windows
 * error or the timeout otherwise; List uses its bool and error text, and Query answers through the
 * returned status. Start and Stop send their request and then poll until the state or the deadline
 * is reached. Register changes or creates the service, then lets Configure add the settings that
 * both paths share.
 */
#include "products/service_control.h"

#include <windows.h>

#include <vector>

#include "foundation/log.h"
#include "foundation/text.h"
#include "products/step_seam.h"

namespace nv {

namespace {

// The deadline is checked only before each read, so a wait can overrun its timeout by about one
// pause: with 300 ms the state is read at about 0 and 250 ms, and the wait gives up near 500.
constexpr DWORD kPollMs = 250;
// Room for the fixed entries and for the name strings they point to; List grows it only when not
// even one entry fits.
constexpr DWORD kListBufferBytes = 65536;

// Owns one handle and closes it once. Copies are deleted because a second owner would close the
// same handle again.
class ScHandle {
public:
    explicit ScHandle(SC_HANDLE h) : h_(h) {}
    ~ScHandle() {
        if (h_ != nullptr)
            CloseServiceHandle(h_);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE Get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    SC_HANDLE h_;
};

// Reads the last error at once, so call it directly after the failed call. In a return statement
// the text is built before the local ScHandles are destroyed, so closing them cannot change the
// error it reports.
std::string Failure(std::string_view words) {
    return ServiceFailureText(words, GetLastError());
}

std::int32_t MapState(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED:
            return kServiceStopped;
        case SERVICE_START_PENDING:
            return kServiceStarting;
        case SERVICE_RUNNING:
            return kServiceRunning;
        case SERVICE_STOP_PENDING:
            return kServiceStopping;
        // Paused services and those on their way into or out of a pause end up here.
        default:
            return kServiceOther;
    }
}

// Reads one optional configuration block (a description and the like) into a buffer of its size.
bool QueryConfig2(SC_HANDLE service, DWORD level, std::vector<BYTE>& buffer) {
    DWORD needed = 0;
    // This call is meant to fail: without a buffer it only reports the size. A size still at 0
    // means it failed for another reason.
    QueryServiceConfig2W(service, level, nullptr, 0, &needed);
    if (needed == 0)
        return false;
    buffer.assign(needed, 0);
    return QueryServiceConfig2W(service, level, buffer.data(), needed, &needed) != FALSE;
}

class Real final : public ServiceControl {
public:
    // A manager or service that cannot be opened leaves the status at its defaults, which callers
    // read as not installed.
    ServiceStatus Query(const std::wstring& name) override {
        ServiceStatus status;
        ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager)
            return status;
        ScHandle service(
            OpenServiceW(manager.Get(), name.c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
        if (!service)
            return status;
        SERVICE_STATUS current{};
        // The service was opened, so it exists: an unreadable state becomes kServiceOther, not the
        // default.
        status.state =
            QueryServiceStatus(service.Get(), &current) ? MapState(current.dwCurrentState) : kServiceOther;
        // The size is asked for first because the strings lie in the same buffer, behind the
        // structure that points to them. If either call fails, the state read above is still
        // returned.
        DWORD needed = 0;
        QueryServiceConfigW(service.Get(), nullptr, 0, &needed);
        if (needed != 0) {
            std::vector<BYTE> buffer(needed, 0);
            auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
            if (QueryServiceConfigW(service.Get(), config, needed, &needed)) {
                if (config->lpBinaryPathName != nullptr)
                    status.commandLine = config->lpBinaryPathName;
                if (config->lpDisplayName != nullptr)
                    status.displayName = config->lpDisplayName;
                if (config->lpServiceStartName != nullptr)
                    status.account = config->lpServiceStartName;
                // A delayed start is a separate flag on SERVICE_AUTO_START, so it counts as
                // automatic too; demand start and disabled both give false.
                status.automaticStart = config->dwStartType == SERVICE_AUTO_START;
            }
        }
        std::vector<BYTE> described;
        if (QueryConfig2(service.Get(), SERVICE_CONFIG_DESCRIPTION, described)) {
            const auto* info = reinterpret_cast<SERVICE_DESCRIPTIONW*>(described.data());
            if (info->lpDescription != nullptr)
                status.description = info->lpDescription;
        }
        return status;
    }

    // A missing or stopped service counts as success, so callers can stop without asking first.
    std::string Stop(const std::wstring& name, std::uint32_t timeoutMs) override {
        ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager)
            return Failure("The service manager cannot be opened");
        ScHandle service(OpenServiceW(manager.Get(), name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
        if (!service) {
            if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
                return {};
            return Failure("The service cannot be opened");
        }
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service.Get(), &status))
            return Failure("The service state cannot be read");
        // Once a stop is pending, the service manager refuses further controls, so the code below
        // sends none and only waits.
        if (status.dwCurrentState == SERVICE_STOPPED)
            return {};
        // ControlServiceExW is a stub that ends the process under Wine; the plain call does the same.
        if (status.dwCurrentState != SERVICE_STOP_PENDING &&
            !ControlService(service.Get(), SERVICE_CONTROL_STOP, &status) &&
            GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
            // ERROR_SERVICE_NOT_ACTIVE does not lead here: the service ended between the query and
            // the control, and the loop below confirms it.
            return Failure("The service would not stop");
        }
        // A timeout of 0 skips the loop and reports a timeout, although the stop has been sent.
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        while (GetTickCount64() < deadline) {
            if (!QueryServiceStatus(service.Get(), &status))
                return Failure("The service state cannot be read");
            if (status.dwCurrentState == SERVICE_STOPPED)
                return {};
            Sleep(kPollMs);
        }
        // The request stays in force after a timeout; a later Stop finds the service stopping and
        // goes on waiting.
        return "The service did not stop in time.";
    }

    // Unlike Stop, this reports a missing service as a failure. One that already runs passes
    // through the loop and succeeds on its first read.
    std::string Start(const std::wstring& name, std::uint32_t timeoutMs) override {
        ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager)
            return Failure("The service manager cannot be opened");
        ScHandle service(OpenServiceW(manager.Get(), name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
        if (!service)
            return Failure("The service cannot be opened");
        if (!StartServiceW(service.Get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
            return Failure("The service would not start");
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        while (GetTickCount64() < deadline) {
            SERVICE_STATUS status{};
            if (!QueryServiceStatus(service.Get(), &status))
                return Failure("The service state cannot be read");
            if (status.dwCurrentState == SERVICE_RUNNING)
                return {};
            // An accepted start puts the service into start pending, so a stopped state here means
            // that it ended, not that it has yet to begin.
            if (status.dwCurrentState == SERVICE_STOPPED)
                return "The service started and stopped again at once (its own log says why).";
            Sleep(kPollMs);
        }
        return "The service did not report running in time.";
    }

    // Changes an existing service in place and creates it otherwise. Nothing is rolled back: if
    // Configure fails, the new command line and start type are already written, and the caller has
    // to restore the old ones.
    std::string Register(const ServiceDefinition& definition) override {
        ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
        if (!manager)
            return Failure("The service manager cannot be opened");
        // Null means LocalSystem to CreateServiceW but "leave as it is" to ChangeServiceConfigW,
        // so the change below names LocalSystem itself.
        const wchar_t* account = definition.account.empty() ? nullptr : definition.account.c_str();
        const DWORD startType = definition.automaticStart ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
        SC_HANDLE opened = OpenServiceW(manager.Get(), definition.name.c_str(), SERVICE_ALL_ACCESS);
        if (opened != nullptr) {
            ScHandle service(opened);
            // With an account given its password stays as it is; LocalSystem has none.
            if (!ChangeServiceConfigW(service.Get(), SERVICE_WIN32_OWN_PROCESS, startType,
                                      SERVICE_ERROR_NORMAL, definition.commandLine.c_str(), nullptr, nullptr,
                                      L"\0", account != nullptr ? account : L"LocalSystem",
                                      account != nullptr ? nullptr : L"", definition.displayName.c_str())) {
                return Failure("The service cannot be changed");
            }
            return Configure(service.Get(), definition);
        }
        ScHandle service(
            CreateServiceW(manager.Get(), definition.name.c_str(), definition.displayName.c_str(),
                           SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL,
                           definition.commandLine.c_str(), nullptr, nullptr, nullptr, account, nullptr));
        if (!service)
            return Failure("The service cannot be created");
        return Configure(service.Get(), definition);
    }

    // DeleteService only marks the service; the entry goes once the service has stopped and the
    // last handle to it is closed. Removing does not stop a running service.
    std::string Remove(const std::wstring& name) override {
        ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager)
            return Failure("The service manager cannot be opened");
        ScHandle service(OpenServiceW(manager.Get(), name.c_str(), DELETE));
        if (!service) {
            if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
                return {};
            return Failure("The service cannot be opened");
        }
        if (!DeleteService(service.Get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
            return Failure("The service cannot be removed");
        return {};
    }

    // On failure, names can hold the services read in earlier rounds.
    bool List(std::vector<std::wstring>& names, std::string& error) override {
        names.clear();
        ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
        if (!manager) {
            error = Failure("The service manager cannot be opened");
            return false;
        }
        std::vector<BYTE> buffer(kListBufferBytes, 0);
        // Starts at 0 for the first service; each call moves it on to where the next one
        // continues.
        DWORD resume = 0;
        for (;;) {
            DWORD needed = 0;
            DWORD returned = 0;
            const BOOL done = EnumServicesStatusExW(
                manager.Get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
                static_cast<DWORD>(buffer.size()), &needed, &returned, &resume, nullptr);
            // ERROR_MORE_DATA means that the buffer was full; the entries returned so far are
            // valid and are taken below.
            if (!done && GetLastError() != ERROR_MORE_DATA) {
                error = Failure("The services cannot be listed");
                return false;
            }
            // The names point into the buffer, so they are copied out before the next round
            // overwrites it.
            const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
            for (DWORD i = 0; i < returned; ++i)
                names.emplace_back(entries[i].lpServiceName);
            if (done)
                return true;
            // While entries arrive, the same buffer serves again. It grows only when none fitted:
            // with 65536 bytes, 0 returned and 70000 needed, it becomes 70000.
            if (returned == 0 && needed > buffer.size())
                buffer.resize(needed, 0);
        }
    }

    std::string SetAutomaticStart(const std::wstring& name, bool automatic) override {
        ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager)
            return Failure("The service manager cannot be opened");
        ScHandle service(OpenServiceW(manager.Get(), name.c_str(), SERVICE_CHANGE_CONFIG));
        if (!service)
            return Failure("The service cannot be opened");
        // SERVICE_NO_CHANGE and the null pointers keep all the other settings, the command line
        // among them.
        if (!ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE,
                                  automatic ? SERVICE_AUTO_START : SERVICE_DEMAND_START, SERVICE_NO_CHANGE,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
            return Failure("The service's start cannot be changed");
        return {};
    }

private:
    // Shared end of both Register paths. Only a failure to set the restart actions fails the
    // registration; a refused delayed start is logged.
    static std::string Configure(SC_HANDLE service, const ServiceDefinition& definition) {
        // The kill tests end the process at these step names, so a renamed or moved step changes
        // what they cover.
        const auto reach = [](std::string_view step) { ReachStep(kServiceRegisterSteps.operation, step); };
        reach("created");
        SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
        if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed)) {
            // Some service managers do not know delayed starts (error 124); the service then starts
            // with the system, which is good enough.
            LogLine(WindowsErrorText(
                "service: the delayed start of " + WideToUtf8(definition.name) + " was not set",
                GetLastError()));
        }
        // The structure wants a pointer to writable text, so it gets a local copy that outlives
        // the call.
        std::wstring description = definition.description;
        SERVICE_DESCRIPTIONW described{description.data()};
        ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &described);
        reach("described");

        // One restart for each of the first three failures, 60000 ms after each; the last action
        // also serves later failures. The count returns to zero after 86400 seconds, one day,
        // without a failure.
        SC_ACTION actions[3];
        for (SC_ACTION& action : actions)
            action = {SC_ACTION_RESTART, 60000};
        SERVICE_FAILURE_ACTIONSW failure{};
        failure.dwResetPeriod = 86400;
        failure.cActions = 3;
        failure.lpsaActions = actions;
        // A restart action needs a handle with the right to start the service, which both Register
        // paths have through SERVICE_ALL_ACCESS.
        if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
            return Failure("The restart actions cannot be set");
        reach("restart-actions-set");
        // Without this flag the actions run only when the process dies without reporting that it
        // stopped; with it, also when it reports a stop with an error code.
        SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
        ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag);
        return {};
    }
};

}  // namespace

// Built on the first call and shared until the program ends; it has no fields, so callers share no
// state through it.
ServiceControl& RealServiceControl() {
    static Real real;
    return real;
}

}  // namespace nv
