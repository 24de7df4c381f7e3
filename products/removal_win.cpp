#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "admin/jobs.h"
#include "admin/job_rules.h"
#include "admin/release_file.h"
#include "admin/signed_start.h"
#include "corelink/offline_door.h"
#include "foundation/device_key.h"
#include "foundation/file_handles.h"
#include "foundation/locations.h"
#include "foundation/log.h"
#include "foundation/product.h"
#include "foundation/running_programs.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "products/step_seam.h"
#include "products/archive.h"
#include "products/copy_locks.h"
#include "products/removal.h"
#include "products/self_update.h"
#include "products/service_control.h"
#include "products/service_product.h"
#include "products/uninstall_entry.h"

namespace nv {

namespace {

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

DWORD AttributesOf(const std::wstring& path) {
    return path.empty() ? kNoAttributes : GetFileAttributesW(path.c_str());
}

bool IsFolderAttributes(DWORD a) {
    return a != kNoAttributes && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsLinkAttributes(DWORD a) {
    return a != kNoAttributes && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The entry names of a folder ("." and ".." left out) with their attributes; false when it cannot
// be listed.
struct ListedEntry {
    std::wstring name;
    DWORD attributes = 0;
};
bool ListFolder(const std::wstring& folder, std::vector<ListedEntry>& entries) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") {
            entries.push_back({name, data.dwFileAttributes});
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}

// The label of a key store in the reasons: the platform store is the TPM.
std::string StoreLabel(const KeyStore& store) {
    return store.StorageByte() == 1 ? "the TPM" : "the software key storage";
}

Result Done(std::string message) {
    Result r;
    r.ok = true;
    r.message = std::move(message);
    return r;
}

std::string KeyLabelUtf8(const std::wstring& name) {
    return "key \"" + WideToUtf8(name) + "\"";
}

}  // namespace

std::vector<RemovalProduct> RemovalProductsOf(const Locations& locations, const InstallerState& state,
                                              const DisplayNameFunction& displayName) {
    std::vector<RemovalProduct> products;
    for (const bool servicePass : {true, false}) {
        for (const InstalledProduct& record : state.products) {
            if (record.code == kInstallerCode || (record.type == "service") != servicePass) {
                continue;
            }
            RemovalProduct p;
            p.code = record.code;
            p.name = displayName ? displayName(record) : std::string();
            if (p.name.empty()) {
                p.name = !record.name.empty()       ? record.name
                         : !record.shortcut.empty() ? record.shortcut
                                                    : record.code;
            }
            p.version = record.version;
            p.isService = servicePass;
            p.serviceName = Utf8ToWide(record.serviceName);
            p.folder =
                servicePass ? locations.ServiceFolder(record.code) : locations.ProductFolder(record.code);
            products.push_back(std::move(p));
        }
    }
    return products;
}

std::vector<std::wstring> ListUserDataItems(const Locations& locations) {
    if (locations.roaming.empty()) {
        return {};
    }
    std::vector<ListedEntry> entries;
    if (!ListFolder(locations.roaming, entries)) {
        return {};
    }
    std::vector<std::wstring> names;
    for (const ListedEntry& e : entries) {
        names.push_back(e.name);
    }
    return UserDataItemsFromNames(locations.roaming, LastPathPart(locations.products), names);
}

std::vector<std::wstring> DeviceKeyNamesToDelete() {
    if (ReadTestHook(L"NV_INSTALLER_ROOT").empty()) {
        return {DeviceKeyName(), SealKeyName()};
    }
    // Under a test root only keys a test named are ever deleted, never the computer's own.
    std::vector<std::wstring> names;
    const std::wstring device = ReadTestHook(L"NV_INSTALLER_DEVICE_KEY");
    if (!device.empty() && device.size() <= kDeviceKeyNameMaxChars) {
        names.push_back(device);
    }
    const std::wstring seal = ReadTestHook(L"NV_DEVICE_SEAL_KEY");
    if (!seal.empty() && seal.size() <= kSealKeyNameMaxChars) {
        names.push_back(seal);
    }
    return names;
}

bool KeyExists(const std::wstring& name) {
    for (KeyStore* store : ActiveKeyStores()) {
        if (store != nullptr && store->OpenKey(name).status == KeyStatus::Opened) {
            return true;
        }
    }
    return false;
}

bool DeleteDeviceKey(const std::wstring& name, std::string& reason) {
    reason.clear();
    bool found = false;
    for (KeyStore* store : ActiveKeyStores()) {
        if (store == nullptr) {
            continue;
        }
        KeyAnswer answer = store->OpenKey(name);
        if (answer.status != KeyStatus::Opened || answer.key == nullptr) {
            continue;
        }
        found = true;
        if (!answer.key->Delete()) {
            LogLine(WindowsErrorText("removal: a key's delete", GetLastError()));
            reason = StoreLabel(*store) + " did not delete it";
        }
    }
    if (!found) {
        reason = "there is no such key";
        return false;
    }
    if (!KeyExists(name)) {
        return true;
    }
    if (reason.empty()) {
        reason = "it is still in the key storage";
    }
    return false;
}

bool FindCoreServices(ServiceControl& control, const Locations& locations, std::vector<std::wstring>& names,
                      std::string& error, const std::wstring& excepted) {
    names.clear();
    std::vector<std::wstring> listed;
    if (!control.List(listed, error)) {
        return false;
    }
    const std::wstring coreFolder = locations.programFiles.empty()
                                        ? std::wstring()
                                        : AsciiLowered(locations.ServiceFolder(kCoreCode) + L"\\");
    const std::wstring exceptedLowered = AsciiLowered(excepted);
    for (const std::wstring& name : listed) {
        if (!IsMakerServiceName(name)) {
            continue;
        }
        if (!excepted.empty() && AsciiLowered(name) == exceptedLowered) {
            continue;
        }
        if (IsCoreServiceEntry(name, control.Query(name).commandLine, coreFolder)) {
            names.push_back(name);
        }
    }
    return true;
}

std::vector<RemovalProduct> UnrecordedServiceProducts(const Locations& locations, const InstallerState& state,
                                                      std::span<const ServiceProductEntry> serviceProducts,
                                                      const DisplayNameFunction& displayName,
                                                      ServiceControl& control,
                                                      std::vector<std::string>& staying) {
    std::vector<RemovalProduct> products;
    std::vector<std::wstring> listed;
    bool listedOnce = false;
    // Only this account's own unfinished installs: a folder in Program Files\Norvale alone says
    // nothing of whose it is.
    for (const InstalledProduct& pending : state.pending) {
        const std::wstring folder = locations.ServiceFolder(pending.code);
        const bool taken = std::any_of(products.begin(), products.end(), [&pending](const RemovalProduct& p) {
            return p.code == pending.code;
        });
        if (pending.type != "service" || pending.code == kInstallerCode || !IsProductCode(pending.code) ||
            state.FindProduct(pending.code) != nullptr || taken || folder.empty() ||
            (!IsFolderAttributes(AttributesOf(folder)) &&
             !IsFolderAttributes(AttributesOf(folder + L".old")))) {
            continue;
        }
        RemovalProduct p;
        p.code = pending.code;
        p.name = displayName ? displayName(pending) : std::string();
        if (p.name.empty())
            p.name = pending.name.empty() ? pending.code : pending.name;
        p.version = ReadInstalledVersion(folder, pending.code);
        if (p.version.empty())
            p.version = ReadInstalledVersion(folder + L".old", pending.code);
        p.isService = true;
        p.folder = folder;
        const std::string where = WideToUtf8(folder);
        // The administrator step removes a product of the build only as the table's service of its
        // code; a job under any other name would be refused on every try.
        const ServiceProductEntry* entry = FindServiceProduct(pending.code, serviceProducts);
        if (entry == nullptr) {
            staying.push_back(
                RemovalProductTitle(p) +
                " is not removed: this installer has no service of that product to remove, so " + where +
                " stays.");
            continue;
        }
        p.serviceName = Utf8ToWide(entry->service);
        if (!listedOnce) {
            std::string error;
            listedOnce = true;
            if (!control.List(listed, error))
                listed.clear();
        }
        // Another of the maker's services that runs the program there is not this install's: the
        // folder stays with it.
        const std::wstring own = AsciiLowered(p.serviceName);
        const auto other = std::find_if(listed.begin(), listed.end(), [&](const std::wstring& name) {
            return IsMakerServiceName(name) && AsciiLowered(name) != own &&
                   RunsProgramIn(control.Query(name).commandLine, folder);
        });
        if (other != listed.end()) {
            staying.push_back(RemovalProductTitle(p) + " is not removed: the service " + WideToUtf8(*other) +
                              " runs its program in " + where +
                              ", and this installer did not register that service. Both stay.");
            continue;
        }
        products.push_back(std::move(p));
    }
    return products;
}

RemovalInventory TakeRemovalInventory(const Locations& locations, const InstallerState& state,
                                      const std::vector<std::wstring>& keyNames,
                                      const FolderRunningTest& isRunning,
                                      const DisplayNameFunction& displayName, ServiceControl* control,
                                      std::span<const ServiceProductEntry> serviceProducts) {
    RemovalInventory inventory;
    const FolderRunningTest running =
        isRunning ? isRunning
                  : FolderRunningTest([](const std::wstring& f) { return IsAnythingRunningFrom(f); });
    ServiceControl& services = control != nullptr ? *control : RealServiceControl();

    inventory.products = RemovalProductsOf(locations, state, displayName);
    // The unrecorded service products go after the recorded ones, still before the archives.
    std::vector<RemovalProduct> unrecorded = UnrecordedServiceProducts(
        locations, state, serviceProducts.empty() ? BuildServiceProductTable() : serviceProducts, displayName,
        services, inventory.staying);
    const auto firstArchive = std::find_if(inventory.products.begin(), inventory.products.end(),
                                           [](const RemovalProduct& p) { return !p.isService; });
    inventory.products.insert(firstArchive, std::make_move_iterator(unrecorded.begin()),
                              std::make_move_iterator(unrecorded.end()));
    for (RemovalProduct& p : inventory.products) {
        if (!p.isService && IsFolderAttributes(AttributesOf(p.folder)) && running(p.folder)) {
            p.running = true;
            inventory.running.push_back(p.name);
        }
    }

    const KeptPaths kept = GetKeptPaths(locations);
    inventory.keptExe = kept.exe;
    const DWORD keptAttributes = AttributesOf(kept.exe);
    inventory.keptExists = keptAttributes != kNoAttributes && !IsFolderAttributes(keptAttributes);
    inventory.keptVersion = ReadKeptVersion(kept);

    inventory.userData = ListUserDataItems(locations);
    if (!locations.local.empty() && IsFolderAttributes(AttributesOf(locations.local))) {
        inventory.userData.push_back(locations.local);
    }

    if (!locations.programData.empty()) {
        for (const wchar_t* name : {L"\\BrenvikCore", L"\\Core"}) {
            const std::wstring path = locations.programData + name;
            if (AttributesOf(path) != kNoAttributes) {
                inventory.coreData.push_back(path);
            }
        }
    }
    const InstalledProduct* core = state.FindProduct(kCoreCode);
    if ((core == nullptr || core->type != "service") && !inventory.coreData.empty()) {
        // The core's data belongs to whoever installed the core: it is offered only when this
        // account's own recorded core goes with it. A core service found (maybe another Windows
        // user's) is named on the removal screen.
        FindCoreServices(services, locations, inventory.coreServices, inventory.servicesError,
                         std::wstring());
        inventory.coreData.clear();
        inventory.coreDataStays = true;
    }

    for (const std::wstring& name : keyNames) {
        if (KeyExists(name)) {
            inventory.keys.push_back(name);
        }
    }
    inventory.linuxServers = state.linuxServers.size();
    return inventory;
}

void DescribeLeftovers(const std::wstring& folder, std::vector<NotDeletedItem>& items, int& remaining,
                       int& more) {
    std::vector<ListedEntry> entries;
    if (!ListFolder(folder, entries)) {
        return;
    }
    for (const ListedEntry& e : entries) {
        const std::wstring path = folder + L"\\" + e.name;
        const bool link = (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if ((e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link) {
            DescribeLeftovers(path, items, remaining, more);
            continue;
        }
        if (remaining > 0) {
            --remaining;
            items.push_back({path, link ? kLinkReason : kInUseReason});
        } else {
            ++more;
        }
    }
}

bool DeleteDataItem(const std::wstring& path, std::vector<NotDeletedItem>& items) {
    const DWORD attributes = AttributesOf(path);
    if (attributes == kNoAttributes) {
        return true;
    }
    if (IsLinkAttributes(attributes)) {
        items.push_back({path, kLinkReason});
        return false;
    }
    // Not elevated, the file layer would follow links; here it must not, whoever runs it.
    StrictScope strict;
    ClearRefusalText();
    if (IsFolderAttributes(attributes)) {
        if (SafeRemoveTree(path)) {
            return true;
        }
        const DWORD error = GetLastError();
        if (std::string refusal = LastRefusalText(); !refusal.empty()) {
            items.push_back({path, refusal});
            return false;
        }
        const std::size_t before = items.size();
        int remaining = 10;
        int more = 0;
        DescribeLeftovers(path, items, remaining, more);
        if (more > 0) {
            items.push_back({path, std::to_string(more) + " more files in it: " + kInUseReason});
        }
        if (items.size() == before) {
            LogLine(WindowsErrorText("removal: a folder's delete", error));
            items.push_back({path, kNotDeletedReason});
        }
        return false;
    }
    if (SafeDeleteFile(path)) {
        return true;
    }
    const DWORD error = GetLastError();
    items.push_back({path, RefusalOr(DeleteFailureReason(error))});
    return false;
}

UserDataOutcome DeleteUserData(const Locations& locations, const std::vector<std::wstring>& keyNames) {
    UserDataOutcome outcome;
    std::vector<std::wstring> items = ListUserDataItems(locations);
    if (!locations.local.empty() && AttributesOf(locations.local) != kNoAttributes) {
        items.push_back(locations.local);
    }
    for (const std::wstring& item : items) {
        if (DeleteDataItem(item, outcome.notDeleted)) {
            outcome.deleted.push_back(item);
        }
    }
    for (const std::wstring& name : keyNames) {
        if (!KeyExists(name)) {
            continue;
        }
        const std::wstring label = Utf8ToWide(KeyLabelUtf8(name));
        std::string reason;
        if (DeleteDeviceKey(name, reason)) {
            outcome.deleted.push_back(label);
        } else {
            outcome.notDeleted.push_back({label, reason});
        }
    }
    return outcome;
}

Result DeleteCoreData(const Locations& locations) {
    if (locations.programData.empty()) {
        return Result::Failure("The computer's Norvale folder is not known.");
    }
    if (IsLinkAttributes(AttributesOf(locations.programData))) {
        return Result::Failure(
            "Refused: a link stands in place of the computer's Norvale folder. Nothing was deleted.");
    }
    std::vector<std::string> deleted;
    std::vector<NotDeletedItem> left;
    bool found = false;
    for (const char* name : {"BrenvikCore", "Core"}) {
        const std::wstring path = locations.programData + L"\\" + Utf8ToWide(name);
        const DWORD attributes = AttributesOf(path);
        if (attributes == kNoAttributes) {
            continue;
        }
        found = true;
        if (IsFolderAttributes(attributes) || IsLinkAttributes(attributes)) {
            if (DeleteDataItem(path, left)) {
                deleted.push_back(name);
            }
        } else {
            left.push_back({path, "not a folder of its own: left as it is"});
        }
    }
    if (!found) {
        return Done("The core had no data on this computer.");
    }
    std::string message;
    if (!deleted.empty()) {
        message = "The core's data (" + JoinEnglish(deleted) + ") is deleted for good.";
    }
    for (const NotDeletedItem& item : left) {
        if (!message.empty()) {
            message += " ";
        }
        message += "Not deleted: " + WideToUtf8(item.item) + " (" + item.reason + ").";
    }
    return Done(message);
}

std::vector<std::wstring> RemoveInstallLeftovers(const Locations& locations,
                                                 const std::vector<std::string>& ownCodes) {
    std::vector<std::wstring> left;
    // Not elevated the file layer would follow links; here it must not.
    StrictScope strict;
    for (const std::wstring* folder : {&locations.programFiles, &locations.products}) {
        std::vector<ListedEntry> entries;
        if (folder->empty() || IsLinkAttributes(AttributesOf(*folder)) || !ListFolder(*folder, entries)) {
            continue;
        }
        const bool shared = folder == &locations.programFiles;
        for (const ListedEntry& e : entries) {
            if (!IsInstallLeftoverName(e.name)) {
                continue;
            }
            // What the whole computer shares goes only when it is one of this account's products':
            // another Windows user's update may be at work on its own.
            if (shared && std::none_of(ownCodes.begin(), ownCodes.end(), [&e](const std::string& code) {
                    return IsInstallLeftoverOf(e.name, code);
                })) {
                continue;
            }
            const std::wstring path = *folder + L"\\" + e.name;
            ClearRefusalText();
            const bool gone = IsLinkAttributes(e.attributes)     ? false
                              : IsFolderAttributes(e.attributes) ? SafeRemoveTree(path)
                                                                 : SafeDeleteFile(path);
            if (!gone && AttributesOf(path) != kNoAttributes) {
                left.push_back(path);
            }
        }
    }
    // The maker's folder under Program Files goes with its last product.
    if (!locations.programFiles.empty() && IsFolderAttributes(AttributesOf(locations.programFiles)) &&
        !IsLinkAttributes(AttributesOf(locations.programFiles))) {
        SafeRemoveFolder(locations.programFiles);
    }
    return left;
}

namespace {

// The kept folder alone: true when it is gone; nothing, and nothing done, when the path is not the
// kept program or a link stands on the way.
std::optional<bool> RemoveKeptFolderItself(const Locations& locations, const std::wstring& keptExe) {
    const KeptPaths kept = GetKeptPaths(locations);
    if (!IsSamePath(keptExe, kept.exe)) {
        return std::nullopt;
    }
    const std::wstring folder = ParentFolder(kept.exe);
    if (IsLinkAttributes(AttributesOf(folder)) || IsLinkAttributes(AttributesOf(locations.products))) {
        return std::nullopt;
    }
    bool gone = !IsFolderAttributes(AttributesOf(folder));
    for (int attempt = 0; !gone && attempt < 40; ++attempt) {
        if (!SafeRemoveTree(folder) && IsFolderAttributes(AttributesOf(folder))) {
            Sleep(250);
            continue;
        }
        gone = true;
    }
    return gone;
}

// The products and Start-menu folders, then the program's roaming and local roots, each only when
// empty and not a link: what a removal leaves is never an empty Norvale folder.
void RemoveEmptyParents(const Locations& locations) {
    for (const std::wstring* folder :
         {&locations.products, &locations.startMenu, &locations.roaming, &locations.local}) {
        if (!folder->empty() && IsFolderAttributes(AttributesOf(*folder)) &&
            !IsLinkAttributes(AttributesOf(*folder))) {
            SafeRemoveFolder(*folder);
        }
    }
}

}  // namespace

bool RemoveKeptFolder(const Locations& locations, const std::wstring& keptExe) {
    const std::optional<bool> gone = RemoveKeptFolderItself(locations, keptExe);
    if (!gone) {
        return false;
    }
    RemoveEmptyParents(locations);
    return *gone;
}

bool FinishRemoval(const Locations& locations, const std::wstring& keptExe,
                   const std::wstring& uninstallKey) {
    const std::optional<bool> gone = RemoveKeptFolderItself(locations, keptExe);
    ReachStep(kRemovalSteps.operation, "finish-kept-removed");
    // The entry goes only with the folder: while the kept copy stays, it is how it is found again.
    // It goes before the emptied parents, so that a folder seen gone means the removal is done.
    if (gone.value_or(false) && IsRemovableUninstallKey(uninstallKey)) {
        RegDeleteTreeW(HKEY_CURRENT_USER, uninstallKey.c_str());
    }
    ReachStep(kRemovalSteps.operation, "finish-entry-removed");
    if (gone) {
        RemoveEmptyParents(locations);
    }
    return gone.value_or(false);
}

std::wstring FinishingCopyFolder() {
    // From the account's profile, not from TEMP: the elevated finishing copy starts with an
    // environment of its own, and it trusts its file only in the folder it computes itself, so
    // both sides must name the same folder whatever the removing process's environment says.
    const std::wstring local = KnownFolderPath(FOLDERID_LocalAppData);
    return local.empty() ? std::wstring() : local + L"\\Temp";
}

int RemoveFinishingCopyLeftovers(const std::wstring& folder) {
    std::vector<ListedEntry> entries;
    if (folder.empty() || !ListFolder(folder, entries)) {
        return 0;
    }
    int removed = 0;
    for (const ListedEntry& e : entries) {
        const std::optional<std::uint32_t> pid = FinishingCopyProcessId(e.name);
        if (!pid || *pid == GetCurrentProcessId() || (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            continue;
        }
        // While the removing process named in it runs, the copy is about to start (or waits for
        // it): it stays. A copy that runs on is in use, and Windows does not delete it.
        if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, *pid)) {
            const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
            CloseHandle(process);
            if (running) {
                continue;
            }
        }
        const std::wstring path = folder + L"\\" + e.name;
        if (SafeDeleteFile(path)) {
            ++removed;
        }
    }
    return removed;
}

std::wstring FinishingCopyName(std::uint32_t processId) {
    return L"Norvale.Installer.removal-" + std::to_wstring(processId) + L".exe";
}

std::wstring FinishingCopyArguments(std::uint32_t processId, const std::wstring& keptExe) {
    return L"--finish-removal " + std::to_wstring(processId) + L" \"" + keptExe + L"\"";
}

bool StartFinishingCopy(const HeldProgram& own, const std::wstring& keptExe, std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error != nullptr) {
            *error = text;
        }
        return false;
    };
    const std::wstring folder = FinishingCopyFolder();
    if (!own.Held() || folder.empty()) {
        return fail(own.Held() ? std::string(kFinisherNoFolderText) : own.NotHeldText());
    }
    const DWORD pid = GetCurrentProcessId();
    const std::wstring copy = folder + L"\\" + FinishingCopyName(pid);
    ClearRefusalText();
    if (!SafeMakeFolders(folder)) {
        return fail(RefusalOr(
            WindowsErrorText("The installer could not be copied to " + WideToUtf8(folder), GetLastError())));
    }
    // From the held file, never from its path; and started only while it is still that copy.
    if (std::string failed =
            own.CopyTo(copy, true, "The installer could not be copied to " + WideToUtf8(folder) + ".");
        !failed.empty()) {
        return fail(failed);
    }
    StartOptions options;
    options.folder = folder;
    const StartResult started = StartOwnCopy(own, copy, FinishingCopyArguments(pid, keptExe),
                                             IsStrictMode() ? OwnSignedEntry() : std::nullopt, options);
    if (!started.started) {
        SafeDeleteFile(copy);
        return fail(started.message.empty() ? std::string(kFinisherNotStartedText) : started.message);
    }
    return true;
}

namespace {

// The engine's run, with the outcome and the step count it builds as it goes.
class RemovalRun {
public:
    RemovalRun(const Locations& locations, const RemovalOptions& options)
        : locations_(locations), options_(options), statePath_(locations.installer + L"\\state.json") {}

    RemovalOutcome Run();

private:
    static void Reach(std::string_view step) { ReachStep(kRemovalSteps.operation, step); }
    void NextStep() {
        if (options_.progress) {
            options_.progress(step_);
        }
        ++step_;
    }
    void Log(const std::string& line) const {
        if (options_.log) {
            options_.log(line);
        }
    }
    RemovalOutcome Stop(const std::string& message) {
        outcome_.ok = false;
        outcome_.message = message;
        Log("removal stopped: " + message);
        return outcome_;
    }
    // Through the one read-modify-write of the state file, so that what another writer (a Linux
    // job, a finishing job) saved meanwhile stays: only this product's record goes.
    void RecordRemoved(const std::string& code) const {
        UpdateState(statePath_, [&code](InstallerState& file) {
            file.RemoveProduct(code);
            file.ClearPending(code);
            return true;
        });
    }
    static std::string StoppedAt(const RemovalProduct& p, const std::string& message) {
        return "The removal stopped at " + p.name + ": " + message +
               " What was removed before stays removed.";
    }
    // Takes the product's task lock and keeps it until the run ends, so that no task starts on the
    // product meanwhile; false while another task, in this copy or another, holds it.
    bool TakeTaskLock(const std::string& code) {
        if (lockedCodes_.contains(code)) {
            return true;
        }
        auto lock = std::make_unique<ProductTaskLock>();
        if (!lock->Take(locations_, code)) {
            return false;
        }
        locks_.push_back(std::move(lock));
        lockedCodes_.insert(code);
        return true;
    }
    // The codes of the tasks that may be at work beyond the recorded products: this account's
    // unfinished installs (pending in state.json) and what installs leave in the products folder.
    std::vector<std::string> CodesOfOtherTasks() const {
        std::vector<std::string> codes;
        for (const InstalledProduct& pending : state_.pending) {
            codes.push_back(pending.code);
        }
        std::vector<ListedEntry> entries;
        if (!locations_.products.empty() && ListFolder(locations_.products, entries)) {
            for (const ListedEntry& e : entries) {
                const std::size_t dot = e.name.rfind(L'.');
                const std::string code = WideToUtf8(AsciiLowered(e.name.substr(0, dot)));
                if (IsInstallLeftoverName(e.name) && dot != std::wstring::npos && IsProductCode(code)) {
                    codes.push_back(code);
                }
            }
        }
        return codes;
    }

    const Locations& locations_;
    const RemovalOptions& options_;
    std::wstring statePath_;
    InstallerState state_;
    RemovalOutcome outcome_;
    std::uint64_t step_ = 0;
    std::vector<std::unique_ptr<ProductTaskLock>> locks_;
    std::set<std::string> lockedCodes_;
};

RemovalOutcome RemovalRun::Run() {
    state_ = LoadState(statePath_);
    const RemovalInventory inventory =
        TakeRemovalInventory(locations_, state_, options_.deviceKeyNames, options_.isRunning,
                             options_.displayName, options_.serviceControl, options_.serviceProducts);
    if (!inventory.running.empty()) {
        return Stop(RunningProductsText(inventory.running, " Nothing was removed."));
    }
    Log("removal: " + std::to_string(inventory.products.size()) + " products" +
        (options_.deleteData ? ", the data deleted" : ", the data kept"));

    bool coreDataWentWithService = false;
    // What another task (another window of the installer) is changing right now is left to it.
    std::vector<std::string> busy;
    std::set<std::string> busyCodes;
    // The core's data goes only with this account's own recorded core, never with an unfinished
    // install of it that no record names.
    const InstalledProduct* recordedCore = state_.FindProduct(kCoreCode);
    const bool coreRecorded = recordedCore != nullptr && recordedCore->type == "service";
    for (const RemovalProduct& p : inventory.products) {
        NextStep();
        if (!TakeTaskLock(p.code)) {
            busy.push_back(p.name);
            busyCodes.insert(p.code);
            outcome_.lines.push_back(RemovalProductTitle(p) + kBusyProductTail);
            Log("removal: " + p.code + " is being changed by another window; it is left as it is");
            continue;
        }
        Result answer;
        if (p.isService) {
            if (!options_.removeService) {
                return Stop("Removing a service is not available here.");
            }
            const bool withData = options_.deleteData && p.code == kCoreCode && coreRecorded;
            answer = options_.removeService(p, withData);
            if (!answer.ok) {
                return Stop(StoppedAt(p, answer.message));
            }
            state_.RemoveProduct(p.code);
            if (p.code == kCoreCode) {
                RemoveDoorFiles(locations_);
            }
            coreDataWentWithService = coreDataWentWithService || withData;
        } else {
            Product product;
            product.code = p.code;
            answer = UninstallArchiveProduct(locations_, product, state_);
            if (!answer.ok) {
                return Stop(StoppedAt(p, answer.message));
            }
        }
        Reach("product-removed");
        RecordRemoved(p.code);
        Reach("product-recorded");
        Log("removed: " + p.code + " " + p.version);
        outcome_.lines.push_back(RemovalProductTitle(p) + (p.isService
                                                               ? ": the service is stopped and removed."
                                                               : ": removed, with its shortcuts."));
        if (p.isService) {
            if (!answer.message.empty() && answer.message != "Removed.") {
                outcome_.lines.push_back(answer.message);
            }
            if (p.code == kCoreCode && options_.unregisterCore) {
                if (std::string text = options_.unregisterCore(); !text.empty()) {
                    outcome_.lines.push_back(text);
                    Log("core account: " + text);
                }
            }
        }
    }

    // This account's unfinished installs that stay are named, and the removal goes on with the rest.
    for (const std::string& line : inventory.staying) {
        outcome_.lines.push_back(line);
        Log("removal: " + line);
    }

    if (options_.deleteData && inventory.coreDataStays) {
        outcome_.lines.push_back(kCoreDataStaysText);
        Log(std::string("removal: ") + kCoreDataStaysText);
    }

    // The installer goes only when none of its tasks is at work: one that still runs would find its
    // record, its folders and the installer itself gone beneath it.
    for (const std::string& code : CodesOfOtherTasks()) {
        if (!busyCodes.contains(code) && !TakeTaskLock(code)) {
            busy.push_back(code);
            busyCodes.insert(code);
        }
    }
    if (!busy.empty()) {
        return Stop(InstallerStaysText(busy));
    }

    if (options_.deleteData && !coreDataWentWithService && !inventory.coreData.empty()) {
        NextStep();
        if (!options_.deleteCoreData) {
            return Stop("The core's data cannot be deleted from here.");
        }
        const Result answer = options_.deleteCoreData();
        if (!answer.ok) {
            return Stop(answer.message + " Press the button again to go on.");
        }
        outcome_.lines.push_back(answer.message);
    }

    NextStep();
    // The order keeps whatever a kill leaves findable: the installed-apps entry, which starts the
    // kept copy's removal, goes only after the kept copy itself.
    const KeptPaths kept = GetKeptPaths(locations_);
    if (options_.setRunValue) {
        options_.setRunValue(std::wstring());
    }
    Reach("run-value-removed");
    if (!kept.startMenuLink.empty()) {
        SafeDeleteFile(kept.startMenuLink);
    }
    if (!kept.desktopLink.empty()) {
        SafeDeleteFile(kept.desktopLink);
    }
    Reach("links-removed");
    SafeRemoveTree(InstallerStagingFolder(locations_));
    if (!locations_.installer.empty()) {
        SafeRemoveTree(locations_.installer + L"\\downloads");
    }
    std::vector<std::string> ownServices;
    for (const RemovalProduct& p : inventory.products) {
        if (p.isService) {
            ownServices.push_back(p.code);
        }
    }
    for (const std::wstring& left : RemoveInstallLeftovers(locations_, ownServices)) {
        outcome_.lines.push_back(LeftBehindText(WideToUtf8(left)));
    }
    Reach("leftovers-removed");
    outcome_.keptExe = kept.exe;
    bool keptGone = true;
    if (IsSamePath(options_.programPath, kept.exe)) {
        outcome_.keptGoesAtExit = true;
        keptGone = false;
    } else if (IsRegularFile(kept.exe) && !RemoveKeptFolder(locations_, kept.exe)) {
        keptGone = false;
        outcome_.lines.push_back("The kept installer's folder could not be removed (is it running?): " +
                                 WideToUtf8(ParentFolder(kept.exe)) + ".");
    }
    if (!locations_.startMenu.empty()) {
        SafeRemoveFolder(locations_.startMenu);
    }
    Reach("kept-removed");
    // While the kept copy stays (it runs this removal, or it is in use), its entry stays with it; the
    // finishing copy removes the entry after the folder.
    if (keptGone && IsRemovableUninstallKey(options_.uninstallKey)) {
        RegDeleteTreeW(HKEY_CURRENT_USER, options_.uninstallKey.c_str());
    }
    Reach("entry-removed");
    if (!keptGone && !outcome_.keptGoesAtExit) {
        outcome_.lines.push_back(kKeptEntryStaysText);
    } else {
        outcome_.lines.push_back(
            std::string(
                "The installer: its shortcuts, its start with Windows and its entry in Installed apps "
                "are removed") +
            (outcome_.keptGoesAtExit ? "; its own folder goes when this window closes." : "."));
    }
    Log(std::string("removal: the installer's entries removed") +
        (options_.deleteData ? "; the data is deleted next" : ""));

    if (options_.deleteData) {
        NextStep();
        const UserDataOutcome data = DeleteUserData(locations_, options_.deviceKeyNames);
        const std::size_t n = data.deleted.size();
        if (n > 0) {
            outcome_.lines.push_back("Your data (" + std::to_string(n) + (n == 1 ? " item" : " items") +
                                     ") is deleted for good.");
        } else if (data.notDeleted.empty()) {
            outcome_.lines.push_back("Your data: nothing of yours was on this computer.");
        }
        for (const NotDeletedItem& item : data.notDeleted) {
            outcome_.lines.push_back("Not deleted: " + WideToUtf8(item.item) + " (" + item.reason + ").");
        }
        // With the data gone, the roots that held it go too when nothing else is left in them.
        RemoveEmptyParents(locations_);
        Reach("data-deleted");
    } else {
        outcome_.lines.push_back("Your data is kept where it was.");
    }
    if (inventory.linuxServers > 0) {
        outcome_.lines.push_back("The cores on Linux servers are not touched.");
    }
    outcome_.ok = true;
    outcome_.message = "Norvale is removed from this computer.";
    return outcome_;
}

}  // namespace

RemovalOutcome RunRemoval(const Locations& locations, const RemovalOptions& options) {
    return RemovalRun(locations, options).Run();
}

}  // namespace nv
