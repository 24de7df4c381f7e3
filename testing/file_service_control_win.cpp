/*
 * Plays a service manager whose whole memory is one JSON object in a file, with a member for each
 * service name. Every operation loads the file afresh and, if it changes something, writes the
 * whole object back, so nothing is remembered in the process itself. Results are error texts,
 * where an empty one means success. Register saves several times and calls ReachStep after each
 * save, which marks the points where a process may be ended.
 */
#include "testing/file_service_control.h"

#include <windows.h>

#include "foundation/json.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "products/step_seam.h"

namespace nv::test {

namespace {

// A file that cannot be read, or that holds anything but a JSON object, counts as a list without
// services, so the first registration needs no file prepared.
Json Load(const std::wstring& file) {
    std::string bytes;
    if (!ReadWholeFile(file, bytes))
        return Json::MakeObject();
    std::optional<Json> parsed = Json::Parse(bytes);
    return parsed && parsed->IsObject() ? *parsed : Json::MakeObject();
}

std::string Save(const std::wstring& file, const Json& services) {
    return WriteFileAtomically(file, services.Dump(0)) ? std::string()
                                                       : "The service list could not be written.";
}

}  // namespace

// For a quoted line such as "C:\a b\s.exe" -x this gives C:\a b\s.exe. An opening quote without a
// closing one gives an empty text, which Start reports as a missing program. An unquoted line
// without a blank is returned whole.
std::wstring ServiceProgramOf(const std::wstring& commandLine) {
    if (!commandLine.empty() && commandLine[0] == L'"') {
        const std::size_t end = commandLine.find(L'"', 1);
        return end == std::wstring::npos ? std::wstring() : commandLine.substr(1, end - 1);
    }
    return commandLine.substr(0, commandLine.find(L' '));
}

ServiceStatus FileServiceControl::Query(const std::wstring& service) {
    ServiceStatus status;
    const Json services = Load(file_);
    const Json* entry = services.Find(WideToUtf8(service));
    if (entry == nullptr)
        return status;
    const Json* state = entry->Find("state");
    // An entry whose state is missing or not a number is reported as state 1.
    status.state = state != nullptr && state->IsNumber() ? static_cast<std::int32_t>(state->number) : 1;
    status.commandLine = Utf8ToWide(entry->GetString("commandLine"));
    status.displayName = Utf8ToWide(entry->GetString("displayName"));
    status.description = Utf8ToWide(entry->GetString("description"));
    status.account = Utf8ToWide(entry->GetString("account"));
    status.automaticStart = entry->GetBool("automatic");
    return status;
}

std::string FileServiceControl::Stop(const std::wstring& service, std::uint32_t) {
    Json services = Load(file_);
    // Find points into the loaded object, so setting a member through it changes what Save then
    // writes.
    Json* entry = services.Find(WideToUtf8(service));
    if (entry == nullptr)
        return {};  // a missing service counts as stopped
    entry->Set("state", Json::FromNumber(kServiceStopped));
    return Save(file_, services);
}

std::string FileServiceControl::Start(const std::wstring& service, std::uint32_t) {
    Json services = Load(file_);
    Json* entry = services.Find(WideToUtf8(service));
    if (entry == nullptr)
        return "The service is not installed.";
    const std::wstring program = ServiceProgramOf(Utf8ToWide(entry->GetString("commandLine")));
    const DWORD attributes = GetFileAttributesW(program.c_str());
    // A directory at that path does not count as a program. The stored state changes only after
    // this check, so a failed start leaves it as it was.
    if (program.empty() || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "The service's program is missing.";
    entry->Set("state", Json::FromNumber(kServiceRunning));
    return Save(file_, services);
}

std::wstring FailRegisterFile(const std::wstring& servicesFile) {
    return servicesFile + L".fail-register";
}

std::string FileServiceControl::Register(const ServiceDefinition& definition) {
    // Only the marker's existence counts, not its content. It is looked at before any write, so a
    // refused registration leaves the list unchanged.
    if (GetFileAttributesW(FailRegisterFile(file_).c_str()) != INVALID_FILE_ATTRIBUTES)
        return "The service cannot be changed.";
    const std::string name = WideToUtf8(definition.name);
    // One write per call of the real service manager, with the same steps between them: a process
    // ended half way leaves what the service manager would keep.
    const auto change = [&](const auto& set) {
        // Loads the file again instead of carrying the object over from the step before, so each
        // change builds on what is really stored.
        Json services = Load(file_);
        Json* entry = services.Find(name);
        if (entry == nullptr)
            return std::string("The service is not installed.");
        set(*entry);
        return Save(file_, services);
    };
    {
        Json services = Load(file_);
        const Json* before = services.Find(name);
        // A change keeps what the service had of the later calls, as the service manager does.
        Json entry = before != nullptr ? *before : Json::MakeObject();
        // Only a new service begins as stopped; registering a running one again keeps it running.
        if (entry.Find("state") == nullptr)
            entry.Set("state", Json::FromNumber(kServiceStopped));
        entry.Set("commandLine", Json::FromText(WideToUtf8(definition.commandLine)));
        entry.Set("displayName", Json::FromText(WideToUtf8(definition.displayName)));
        entry.Set("account", Json::FromText(WideToUtf8(definition.account)));
        entry.Set("automatic", Json::FromBool(definition.automaticStart));
        services.Set(name, std::move(entry));
        if (std::string failed = Save(file_, services); !failed.empty())
            return failed;
    }
    // A process ended here leaves a new service with its command line but without description or
    // restart actions, while one registered earlier still has its old ones.
    ReachStep(kServiceRegisterSteps.operation, "created");
    if (std::string failed = change([&](Json& entry) {
            entry.Set("description", Json::FromText(WideToUtf8(definition.description)));
        });
        !failed.empty())
        return failed;
    ReachStep(kServiceRegisterSteps.operation, "described");
    if (std::string failed = change([](Json& entry) { entry.Set("restartActions", Json::FromBool(true)); });
        !failed.empty())
        return failed;
    ReachStep(kServiceRegisterSteps.operation, "restart-actions-set");
    return {};
}

bool FileServiceControl::HasRestartActions(const std::wstring& service) {
    const Json services = Load(file_);
    const Json* entry = services.Find(WideToUtf8(service));
    return entry != nullptr && entry->GetBool("restartActions");
}

std::string FileServiceControl::Remove(const std::wstring& service) {
    const Json services = Load(file_);
    const std::string name = WideToUtf8(service);
    Json kept = Json::MakeObject();
    // Names and items run in parallel, so one index serves both. Removing a service that is not
    // listed writes the same members back and succeeds.
    for (std::size_t i = 0; i < services.names.size(); ++i) {
        if (services.names[i] != name)
            kept.Set(services.names[i], services.items[i]);
    }
    return Save(file_, kept);
}

std::string FileServiceControl::SetAutomaticStart(const std::wstring& service, bool automatic) {
    Json services = Load(file_);
    Json* entry = services.Find(WideToUtf8(service));
    // Unlike Stop, this treats a missing service as an error. The running state is not touched.
    if (entry == nullptr)
        return "The service is not installed.";
    entry->Set("automatic", Json::FromBool(automatic));
    return Save(file_, services);
}

// Always succeeds and leaves the error text alone; a file that cannot be read gives an empty list.
bool FileServiceControl::List(std::vector<std::wstring>& names, std::string&) {
    names.clear();
    const Json services = Load(file_);
    for (const std::string& name : services.names)
        names.push_back(Utf8ToWide(name));
    return true;
}

}  // namespace nv::test
