#pragma once
// Fakes of the service manager, the core's data folders and the firewall, for the logic that sits
// on top of them. Each keeps what it was asked in order (`calls`) and can be told to fail.
//
//   FakeServiceControl: services by name with a state and their registered definition. Start
//     makes a service running (or stopped again when `stopsAtOnce`), Stop makes it stopped,
//     Register creates or changes it (a failing Register still writes the settings first, as a
//     real one that fails at its restart actions does), Remove deletes it, SetAutomaticStart
//     notes "automatic <name>" or "manual <name>". `failStop`,
//     `failStart`, `failRegister`, `failRemove`: the failure text each answers (`failRegister` once, then
//     `failRegisterAgain`); `onRegister` runs
//     before Register answers (a test's side effect, such as holding a file open).
//   FakeDataAccess / FakeFirewall: answer `failure` and record their arguments.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "products/data_access.h"
#include "products/firewall.h"
#include "products/service_control.h"

namespace nv::test {

inline std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());  // the tests' names are ASCII
}

class FakeServiceControl : public ServiceControl {
public:
    struct Service {
        std::int32_t state = kServiceStopped;
        ServiceDefinition definition;
    };

    ServiceStatus Query(const std::wstring& name) override {
        calls.push_back("query " + Narrow(name));
        ServiceStatus status;
        auto found = services.find(name);
        if (found == services.end())
            return status;
        status.state = found->second.state;
        status.commandLine = found->second.definition.commandLine;
        status.displayName = found->second.definition.displayName;
        status.description = found->second.definition.description;
        status.account = found->second.definition.account;
        status.automaticStart = found->second.definition.automaticStart;
        return status;
    }
    std::string Stop(const std::wstring& name, std::uint32_t timeoutMs) override {
        calls.push_back("stop " + Narrow(name) + " " + std::to_string(timeoutMs));
        if (!failStop.empty())
            return failStop;
        if (auto found = services.find(name); found != services.end())
            found->second.state = kServiceStopped;
        return {};
    }
    std::string Start(const std::wstring& name, std::uint32_t timeoutMs) override {
        calls.push_back("start " + Narrow(name) + " " + std::to_string(timeoutMs));
        if (!failStart.empty())
            return failStart;
        auto found = services.find(name);
        if (found == services.end())
            return "The service cannot be opened.";
        found->second.state = stopsAtOnce ? kServiceStopped : kServiceRunning;
        return stopsAtOnce ? "The service started and stopped again at once (its own log says why)." : "";
    }
    std::string Register(const ServiceDefinition& definition) override {
        calls.push_back("register " + Narrow(definition.name) + " " + Narrow(definition.commandLine));
        if (onRegister)
            onRegister();
        Service& service = services[definition.name];
        service.definition = definition;
        return std::exchange(failRegister, failRegisterAgain);
    }
    std::string Remove(const std::wstring& name) override {
        calls.push_back("remove " + Narrow(name));
        if (!failRemove.empty())
            return failRemove;
        services.erase(name);
        return {};
    }
    std::string SetAutomaticStart(const std::wstring& name, bool automatic) override {
        calls.push_back((automatic ? "automatic " : "manual ") + Narrow(name));
        auto found = services.find(name);
        if (found == services.end())
            return "The service cannot be opened.";
        found->second.definition.automaticStart = automatic;
        return {};
    }
    bool List(std::vector<std::wstring>& names, std::string& error) override {
        calls.push_back("list");
        names.clear();
        if (!failList.empty()) {
            error = failList;
            return false;
        }
        for (const auto& [name, service] : services)
            names.push_back(name);
        return true;
    }

    // A service as an earlier install left it.
    void Add(const std::wstring& name, std::int32_t state, const std::wstring& commandLine) {
        Service& service = services[name];
        service.state = state;
        service.definition.name = name;
        service.definition.displayName = L"Old display name";
        service.definition.description = L"Old description.";
        service.definition.commandLine = commandLine;
        service.definition.account = L"NT SERVICE\\" + name;
    }

    std::map<std::wstring, Service> services;
    std::vector<std::string> calls;
    std::string failStop, failStart, failRegister, failRemove, failList;
    std::string failRegisterAgain;  // what Register answers after it answered failRegister once
    bool stopsAtOnce = false;
    std::function<void()> onRegister;
};

class FakeDataAccess : public DataAccess {
public:
    std::string PrepareCoreFolders(const std::wstring& root, const std::wstring& account) override {
        calls.push_back("prepare " + Narrow(root) + " " + Narrow(account));
        return failure;
    }
    std::string GrantRead(const std::wstring& path, const std::wstring& account) override {
        calls.push_back("grant-read " + Narrow(path) + " " + Narrow(account));
        return failure;
    }
    std::vector<std::string> calls;
    std::string failure;
};

class FakeFirewall : public Firewall {
public:
    std::string RemoveRule(const std::wstring& name) override {
        rules.push_back(Narrow(name));
        return failure;
    }
    std::vector<std::string> rules;
    std::string failure;
};

}  // namespace nv::test
