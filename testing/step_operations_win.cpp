#include "testing/step_operations.h"

#include <windows.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "admin/file_record.h"
#include "app/install_flow_win.h"
#include "app/program_win.h"
#include "app/row_actions_win.h"
#include "elevated/apply.h"
#include "elevated/checked_start.h"
#include "elevated/execute.h"
#include "foundation/installer_version.h"
#include "foundation/locations.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/data_access.h"
#include "products/keep.h"
#include "products/pending_install.h"
#include "products/removal.h"
#include "products/self_update.h"
#include "products/service_product.h"
#include "products/uninstall_entry.h"
#include "testing/api_double.h"
#include "testing/file_service_control.h"
#include "testing/release_signer.h"
#include "testing/scoped_variable.h"
#include "testing/test_program.h"
#include "testing/zip_builder.h"

namespace nv::test {

namespace {

std::wstring StatePath(const Locations& at) {
    return at.installer + L"\\state.json";
}

// The bytes of a package of the named entries (a name ending "/" is a folder), with their data.
std::string PackageBytes(std::initializer_list<std::pair<std::string, std::string>> entries) {
    testzip::Zip package;
    for (const auto& [name, data] : entries) {
        testzip::Entry entry;
        entry.name = name;
        entry.data = data;
        package.entries.push_back(std::move(entry));
    }
    return package.Build();
}

// The signed release of a tiny package of the service product, written into the downloads folder
// as the user side leaves it; `download` receives its path.
Product ServicePackage(const Locations& at, const std::string& version, std::wstring& download) {
    const std::string bytes = PackageBytes(
        {{"bin/", ""}, {"bin/core.exe", StepServiceProgram(version)}, {"bin/version.txt", version}});
    Product p;
    p.code = kStepServiceCode;
    p.name = "Norvale Core";
    p.type = ProductType::Service;
    p.version = version;
    p.platform = "win-x64";
    p.exe = kStepServiceExe;
    p.serviceName = WideToUtf8(kStepServiceName);
    p.sha256 = Sha256Hex(bytes).value_or("");
    p = SignedProduct(p);
    download = at.installer + L"\\downloads\\" + Utf8ToWide(p.code + "-" + version + ".zip");
    SafeMakeFolders(at.installer + L"\\downloads");
    WriteFileAtomically(download, bytes);
    return p;
}

// The core's data folders as the real preparation makes them, without the rights that Wine cannot
// give an "NT SERVICE" account.
class FolderDataAccess : public DataAccess {
public:
    std::string PrepareCoreFolders(const std::wstring& root, const std::wstring&) override {
        return SafeMakeFolders(root + L"\\Core") && SafeMakeFolders(root + L"\\BrenvikCore")
                   ? std::string()
                   : "The core's folders could not be made.";
    }
    std::string GrantRead(const std::wstring&, const std::wstring&) override { return {}; }
};

// The user side of an install or update with the administrator side called directly (every
// process is elevated under Wine), as the administrator step's apply job runs it: the core's data
// step after the registration too (no firewall outside the standard data folder).
// The product is marked pending before the administrator side runs and recorded after it answered,
// as the install task does; a failed run leaves the mark for the task's end to settle. `older`
// allows an older version, and the older-version question is answered no.
int ApplyService(const Locations& at, const std::wstring& root, const std::string& version, bool older) {
    std::wstring download;
    const Product product = ServicePackage(at, version, download);
    FileServiceControl control(StepServicesFile(root));
    ApplySystem system;
    system.checkFolderChain = [](const std::wstring&) { return std::string(); };
    ServiceApply apply = ServiceApplyFor(at, product, download, older);
    UpdateState(StatePath(at), [&](InstallerState& state) {
        state.SetPending(PendingMarkFor(at, product, state, apply));
        return true;
    });
    FolderDataAccess data;
    apply.prepareData = [&at, &data, account = apply.account] {
        RemoveOldTcpDoor(nullptr, at);
        return data.PrepareCoreFolders(at.programData, account);
    };
    const OlderFunction no = [](const OlderQuestion&) { return false; };
    const Result applied = ApplyNewVersion(control, at, std::move(apply), no, system);
    SafeDeleteFile(download);
    if (!applied.ok) {
        LogLine("step operation: " + applied.message);
        ReconcilePendingInstalls(at, &control);
        return 1;
    }
    UpdateState(StatePath(at), [&](InstallerState& state) {
        state.UpsertProduct(ServiceInstalledRecord(at, product, state));
        state.ClearPending(product.code);
        return true;
    });
    return 0;
}

int RemoveService(const Locations& at, const std::wstring& root) {
    FileServiceControl control(StepServicesFile(root));
    InstallerState state = LoadState(StatePath(at));
    EngineOptions options;
    options.removeService = [&control](const std::wstring& service, const std::string&,
                                       const std::wstring& folder) {
        return RemoveServiceAsAdministrator(control, service, folder);
    };
    const Result removed = RemoveServiceProduct(at, kStepServiceCode, state, options);
    if (!removed.ok)
        return 1;
    UpdateState(StatePath(at), [](InstallerState& file) {
        file.RemoveProduct(kStepServiceCode);
        return true;
    });
    return 0;
}

// The staged copy's swap with the signed entry of its own version, as the old copy hands it on: the
// release record is written and the updated program is started.
int SelfUpdate(const Locations& at) {
    const std::wstring staged = InstallerStagingFolder(at) + L"\\Norvale.Installer.exe";
    std::string message;
    HeldProgram self;  // the staged program holds its own file as the program does
    if (!self.Hold(staged).empty())
        return 1;
    const UpdateOutcome outcome = UpdateInStagedCopy(
        0, GetKeptPaths(at).exe, staged, self, SignedInstallerEntry(staged, kInstallerVersion), message);
    if (outcome != UpdateOutcome::Updated)
        LogLine("step operation: " + message);
    return outcome == UpdateOutcome::Updated ? 0 : 1;
}

int Keep(const Locations& at, const std::wstring& root) {
    const std::wstring download = StepDownloadedInstaller(root);
    HeldProgram running;  // the download holds its own file as the program does
    if (!running.Hold(download).empty())
        return 1;
    const Result kept = KeepInstaller(at, download, running, kInstallerVersion, KeepChoices{}, SetRunValue);
    return kept.ok ? 0 : 1;
}

// The build's table as the step runner's service product knows it: its own service name.
constexpr ServiceProductEntry kStepServiceTable[] = {
    {kStepServiceCode, "NorvaleStepTest", "Norvale Core", kStepServiceExe, ""}};

int RemoveEverything(const Locations& at, const std::wstring& root) {
    FileServiceControl control(StepServicesFile(root));
    const std::wstring kept = GetKeptPaths(at).exe;
    RemovalOptions options;
    options.serviceProducts = kStepServiceTable;
    options.deleteData = true;
    // As the administrator step's "remove" and "delete-core-data" jobs run them (no firewall
    // outside the standard data folder).
    options.removeService = [&control, &at](const RemovalProduct& p, bool deleteCoreData) {
        Result removed = RemoveServiceAsAdministrator(control, p.serviceName, p.folder);
        if (!removed.ok || !deleteCoreData)
            return removed;
        if (std::string refusal = RefuseDataDeletion(control, at, p.serviceName); !refusal.empty()) {
            removed.message += " " + refusal;
            return removed;
        }
        return DeleteCoreData(at);
    };
    options.deleteCoreData = [&control, &at] {
        if (std::string refusal = RefuseDataDeletion(control, at, L""); !refusal.empty())
            return Result::Failure(refusal);
        return DeleteCoreData(at);
    };
    options.serviceControl = &control;
    options.setRunValue = SetRunValue;
    options.uninstallKey = UninstallKeyPath();
    options.programPath = kept;  // run from the kept copy: its folder goes with the finishing copy
    options.isRunning = [](const std::wstring&) { return false; };
    const RemovalOutcome outcome = RunRemoval(at, options);
    if (!outcome.ok)
        return 1;
    if (outcome.keptGoesAtExit && !FinishRemoval(at, kept, options.uninstallKey))
        return 1;
    return 0;
}

// The signed release of the archive product's version; its package is served by the API double.
Product ArchivePackage(const std::string& version) {
    const std::string bytes = PackageBytes(
        {{"bin/", ""}, {"bin/app.exe", StepArchiveProgram(version)}, {"readme.txt", "read me " + version}});
    Product p;
    // The same bytes at the same address for every test: tests side by side script it alike.
    if (!ServePackage("/t/step-archive/" + std::string(kStepArchiveCode) + "-" + version + ".zip", bytes, p))
        LogLine("step operation: the API double did not take the package");
    p.code = kStepArchiveCode;
    p.name = "Norvale Step";
    p.type = ProductType::Archive;
    p.version = version;
    p.platform = "win-x64";
    p.channel = "production";
    p.exe = kStepArchiveExe;
    p.shortcut = kStepArchiveShortcut;
    return SignedProduct(p);
}

ProductWork ArchiveWork(const Locations& at) {
    ProductWork work;
    work.locations = at;
    work.probe = [](const std::string&) { return ComponentStatus{}; };
    return work;
}

// Through the install task's own saving of the record, as the Install press runs it.
int InstallArchive(const Locations& at, const std::string& version) {
    const Result installed = InstallWithEngine(ArchiveWork(at), ArchivePackage(version), {}, false);
    if (!installed.ok)
        LogLine("step operation: " + installed.message);
    return installed.ok ? 0 : 1;
}

int UninstallArchive(const Locations& at) {
    if (LoadState(StatePath(at)).FindProduct(kStepArchiveCode) == nullptr &&
        !IsExistingFolder(at.ProductFolder(kStepArchiveCode)))
        return 0;
    const Result removed = UninstallWorker(ArchiveWork(at), kStepArchiveCode, false, false, {});
    if (!removed.ok)
        LogLine("step operation: " + removed.message);
    return removed.ok ? 0 : 1;
}

// The mode of one operation for its run, the records of files without the folder rights check.
class StepMode {
public:
    explicit StepMode(bool plain) {
        SetElevationOverrideForTests(!plain);
        SetRecordFolderChainCheckForTests([](const std::wstring&) { return std::string(); });
    }
    ~StepMode() {
        SetRecordFolderChainCheckForTests({});
        SetElevationOverrideForTests(std::nullopt);
    }
    StepMode(const StepMode&) = delete;
    StepMode& operator=(const StepMode&) = delete;
};

int RunInMode(const std::wstring& operation, const std::wstring& root) {
    const Locations at = LocationsUnderRoot(root);
    if (operation == L"service-1.0" || operation == L"service-2.0")
        return ApplyService(at, root, WideToUtf8(operation.substr(8)), false);
    if (operation == L"service-older-1.0")
        return ApplyService(at, root, "1.0", true);
    if (operation == L"service-remove")
        return RemoveService(at, root);
    if (operation == L"self-update")
        return SelfUpdate(at);
    if (operation == L"keep")
        return Keep(at, root);
    if (operation == L"removal")
        return RemoveEverything(at, root);
    if (operation == L"archive-1.0" || operation == L"archive-2.0")
        return InstallArchive(at, WideToUtf8(operation.substr(8)));
    if (operation == L"archive-uninstall")
        return UninstallArchive(at);
    if (operation == L"start") {
        FileServiceControl control(StepServicesFile(root));
        PutRightWhatAnEarlierRunLeft(at, &control);
        return 0;
    }
    return 2;
}

}  // namespace

std::wstring StepServicesFile(const std::wstring& root) {
    return root + L"\\services.json";
}

std::string StepServiceProgram(const std::string& version) {
    return "service program " + version;
}

std::wstring StepDownloadedInstaller(const std::wstring& root) {
    return root + L"\\Downloads\\Norvale.Installer.exe";
}

std::string StepArchiveProgram(const std::string& version) {
    return "MZ step program " + version;
}

int RunStepOperation(const std::wstring& operation, const std::wstring& root) {
    constexpr std::wstring_view plain = L"plain:";
    const bool isPlain = operation.starts_with(plain);
    const StepMode mode(isPlain);
    return RunInMode(isPlain ? operation.substr(plain.size()) : operation, root);
}

std::string WhyItWouldNotStart(const Locations& at, const InstalledProduct& record, bool strict) {
    const StepMode mode(!strict);
    std::string missing = "the start was never asked for";
    // The last step of a start is only asked here: the program must be there, and nothing runs.
    const auto start = [&missing](const std::wstring& program, const std::wstring&, const std::wstring&) {
        missing = IsRegularFile(program) ? std::string() : WideToUtf8(program) + " is missing";
        return false;
    };
    ProductStartSystem system;
    system.userShellAvailable = [] { return true; };
    system.startThroughShell = start;
    system.openPlainly = start;
    const ProductStartResult result = StartInstalledProduct(at, record, L"", system);
    return result.message == kNotStartedText ? missing : result.message;
}

std::wstring StepRunnerPath() {
    const std::wstring path = TestToolsFolder() + L"\\nv-step-runner.exe";
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? std::wstring() : path;
}

unsigned long RunStepOperationInOwnProcess(const std::wstring& operation, const std::wstring& root,
                                           const std::wstring& killAt, const std::wstring& reached) {
    const auto named = [](const std::wstring& value) {
        return value.empty() ? std::nullopt : std::optional<std::wstring>(value);
    };
    ScopedVariable kill(L"NV_INSTALLER_KILL_AT", named(killAt));
    ScopedVariable record(L"NV_INSTALLER_STEPS_REACHED", named(reached));
    std::wstring line = L"\"" + StepRunnerPath() + L"\" " + operation + L" \"" + root + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 0xFFFFFFFF;
    // A guard against a hang, not a measure: every operation here ends in well under a second.
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 0xFFFFFFFE);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

namespace {

constexpr DWORD kRunnerGuardMs = 120000;  // a guard against a hang, not a measure

void CloseIfOpen(void*& handle) {
    if (handle != nullptr)
        CloseHandle(handle);
    handle = nullptr;
}

}  // namespace

StepRunnerSession::StepRunnerSession(const std::wstring& root, const std::wstring& reached) {
    HANDLE inRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &input_, nullptr, 0) || !CreatePipe(&output_, &outWrite, nullptr, 0) ||
        !SetHandleInformation(inRead, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
        !SetHandleInformation(outWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        CloseIfOpen(inRead);
        CloseIfOpen(outWrite);
        return;
    }
    // Only the two pipe ends go to the runner, so that its end of each is the only one.
    HANDLE inherited[] = {inRead, outWrite};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listMemory(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    const bool listed = listSize != 0 && InitializeProcThreadAttributeList(list, 1, 0, &listSize);
    if (listed) {
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof(inherited),
                                  nullptr, nullptr);
    }
    ScopedVariable kill(L"NV_INSTALLER_KILL_AT", std::nullopt);
    ScopedVariable record(L"NV_INSTALLER_STEPS_REACHED",
                          reached.empty() ? std::nullopt : std::optional<std::wstring>(reached));
    std::wstring line = L"\"" + StepRunnerPath() + L"\" --session \"" + root + L"\"";
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inRead;
    startup.StartupInfo.hStdOutput = outWrite;
    startup.StartupInfo.hStdError = outWrite;
    startup.lpAttributeList = listed ? list : nullptr;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                       listed ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr, &startup.StartupInfo,
                       &process)) {
        CloseHandle(process.hThread);
        process_ = process.hProcess;
    }
    if (listed)
        DeleteProcThreadAttributeList(list);
    CloseHandle(inRead);
    CloseHandle(outWrite);
}

StepRunnerSession::~StepRunnerSession() {
    End();
}

unsigned long StepRunnerSession::Run(const std::wstring& operation) {
    if (process_ == nullptr)
        return 0xFFFFFFFF;
    const std::string line = WideToUtf8(operation) + "\n";
    DWORD written = 0;
    std::string answer;
    if (WriteFile(input_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
        written == line.size()) {
        // The answer is one line; a runner that hangs is ended, which ends the read.
        HANDLE answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread guard([this, answered] {
            if (WaitForSingleObject(answered, kRunnerGuardMs) == WAIT_TIMEOUT)
                TerminateProcess(process_, 0xFFFFFFFE);
        });
        char c = 0;
        DWORD read = 0;
        while (ReadFile(output_, &c, 1, &read, nullptr) && read == 1 && c != '\n')
            answer.push_back(c);
        SetEvent(answered);
        guard.join();
        CloseHandle(answered);
        if (c == '\n' && !answer.empty() && answer.find_first_not_of("0123456789") == std::string::npos)
            return std::stoul(answer);
    }
    // The process ended (or broke its answer): its exit code.
    const unsigned long code = End();
    return code == 0 ? 0xFFFFFFFF : code;
}

unsigned long StepRunnerSession::End() {
    CloseIfOpen(input_);
    DWORD code = 0xFFFFFFFF;
    if (process_ != nullptr) {
        if (WaitForSingleObject(process_, kRunnerGuardMs) != WAIT_OBJECT_0)
            TerminateProcess(process_, 0xFFFFFFFE);
        GetExitCodeProcess(process_, &code);
        CloseIfOpen(process_);
    }
    CloseIfOpen(output_);
    return code;
}

}  // namespace nv::test
