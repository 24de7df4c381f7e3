// Removing everything the program put on this computer. First an inventory of what removal would
// touch (the recorded products, the kept installer, the user's data items, the core's data folders
// and services, this computer's device keys, the running products); then the removal engine works
// through it in a fixed order, stopping at the first product or step that fails with what was
// removed before still removed and state.json up to date. Deleting never follows a link: a junction
// or symbolic link met on the way is reported and left as it is. Cores on Linux servers are never
// touched.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "admin/own_program.h"
#include "config/service_products.h"
#include "foundation/locations.h"
#include "foundation/result.h"
#include "foundation/state.h"
#include "products/keep.h"
#include "products/uninstall_entry.h"

namespace nv {

class ServiceControl;

// One recorded product as removal sees it.
struct RemovalProduct {
    std::string code;
    std::string name;  // the display name
    std::string version;
    bool isService = false;
    std::wstring serviceName;
    std::wstring folder;   // the service folder in Program Files, or the product's own folder
    bool running = false;  // an archive product with a program running from its folder
};

struct RemovalInventory {
    std::vector<RemovalProduct> products;  // service products first
    bool keptExists = false;
    std::wstring keptExe;
    std::string keptVersion;
    std::vector<std::wstring> userData;
    std::vector<std::wstring> coreData;  // only when the core's data may be offered for deletion
    // The core's data is there, but this account's state.json records no core: it is never offered,
    // and a removal that deletes the data says so (kCoreDataStaysText).
    bool coreDataStays = false;
    std::vector<std::wstring> coreServices;
    std::string servicesError;
    std::vector<std::wstring> keys;
    std::vector<std::string> running;  // display names of the running archive products
    std::uint64_t linuxServers = 0;
    // This account's unfinished service installs that are left as they are, each a sentence that
    // says what stays and why (another service runs the program in its folder, or the build has no
    // service of that code to remove).
    std::vector<std::string> staying;
};

// A path or key label left behind, with the reason in words.
struct NotDeletedItem {
    std::wstring item;
    std::string reason;
};

struct UserDataOutcome {
    std::vector<std::wstring> deleted;
    std::vector<NotDeletedItem> notDeleted;
};

using FolderRunningTest = std::function<bool(const std::wstring& folder)>;
using DisplayNameFunction = std::function<std::string(const InstalledProduct& record)>;

inline constexpr char kCoreDataStaysText[] =
    "The core's data in ProgramData stays: this account did not install the core on this computer.";
inline constexpr char kLinkReason[] = "a link (a junction or a symbolic link): not followed, left as it is";
inline constexpr char kInUseReason[] = "in use, or not this user's to delete";
inline constexpr char kNotDeletedReason[] = "Windows did not delete it";

// --- Texts and plans (no system call) ---

// "A", "A and B", "A, B and C"; nothing gives an empty text.
std::string JoinEnglish(const std::vector<std::string>& texts);
// The name and version of a product, or the name alone when its version is not known (a service
// product no record names whose folder holds no version record).
std::string RemovalProductTitle(const RemovalProduct& p);
// The plan's lines, one per step of RunRemoval in the order it works.
std::vector<std::string> DescribeRemovalPlan(const RemovalInventory& inventory, bool deleteData);
// The refusal while products run: "Arena is running. Close it first, then press the button
// again." followed by `tail` (" Nothing was removed." for the engine, nothing for the screen).
std::string RunningProductsText(const std::vector<std::string>& names, const std::string& tail);
// The reason for a Windows error of a delete; codes other than the in-use ones are logged.
std::string DeleteFailureReason(std::uint32_t code);
// The user's data items among the entry names of the roaming folder (the products folder's own
// name and names beginning "removed-" left out, case ignored), as full paths sorted by UTF-16
// units.
std::vector<std::wstring> UserDataItemsFromNames(const std::wstring& roaming,
                                                 const std::wstring& productsName,
                                                 const std::vector<std::wstring>& names);
// Whether a listed service is one of the core's: a maker's service (name beginning "norvale")
// named "NorvaleCore", or whose program lies in the core's folder or is the core's service program.
// `coreFolderLowered` is the core's service folder + "\" in lower case, or empty.
bool IsCoreServiceEntry(const std::wstring& name, const std::wstring& commandLine,
                        const std::wstring& coreFolderLowered);

// What an install or uninstall that ended half way leaves beside a product folder: a name ending
// ".download", ".new", ".old", ".running", ".removing" or ".start-held" (case ignored) with something
// before it.
bool IsInstallLeftoverName(std::wstring_view name);
// Such a leftover of the product `code`: its code and one of those endings, nothing else (case
// ignored).
bool IsInstallLeftoverOf(std::wstring_view name, std::string_view code);
// The line of a product that another task is changing: after its name and version.
inline constexpr char kBusyProductTail[] =
    " is left as it is: another window of the installer is changing it right now.";
// Why a removal stops before the installer while tasks are at work on the named products.
std::string InstallerStaysText(const std::vector<std::string>& names);
// The summary line for such a leftover that could not be removed.
std::string LeftBehindText(const std::string& path);
// The process id in a finishing copy's file name ("Norvale.Installer.removal-<pid>.exe", case
// ignored); none for any other name.
std::optional<std::uint32_t> FinishingCopyProcessId(std::wstring_view name);

// What the user is shown when the kept folder stays at the end of a removal run from the kept copy:
// the finishing copy did not start (`error` says why), or it could not remove the folder.
std::string FinisherNotStartedText(const std::string& folder, const std::string& error);
std::string FinisherFailedText(const std::string& folder);
inline constexpr char kKeptEntryStaysText[] =
    "The installer: its shortcuts and its start with Windows are removed; its entry in Installed apps stays "
    "with its folder, so you can remove it from there again.";
inline constexpr char kFinisherNoFolderText[] =
    "The temporary folder or this program's own file is not known, so the finishing copy was not made.";
inline constexpr char kFinisherNotStartedText[] = "The finishing copy could not be started";

// --- Inventory and deleting (Windows) ---

// The products of a state in removal order (services first, the installer's own record never),
// with their display names and folders; `running` is left false.
std::vector<RemovalProduct> RemovalProductsOf(const Locations& locations, const InstallerState& state,
                                              const DisplayNameFunction& displayName);

// Besides the recorded products, the inventory takes this account's own service installs that no
// record names but whose folder in Program Files\Norvale (or the old version an ended install left
// aside) is there: those whose install this program asked and never heard the answer of (pending in
// state.json). Program Files\Norvale belongs to the whole computer: a folder there that no pending
// install of this account names is another's (another Windows user's core) and is never taken.
// `serviceProducts` (empty: the build's table) only names the service of such an install.
RemovalInventory TakeRemovalInventory(const Locations& locations, const InstallerState& state,
                                      const std::vector<std::wstring>& keyNames,
                                      const FolderRunningTest& isRunning,
                                      const DisplayNameFunction& displayName, ServiceControl* control,
                                      std::span<const ServiceProductEntry> serviceProducts = {});
// The unrecorded service products of TakeRemovalInventory, services found through `control`. Each
// goes to the administrator step under the one name its remove job is paired with: the table's
// service of its code. One whose folder's program another of the maker's services runs, or whose
// code the table does not know, is left, with a sentence in `staying`.
std::vector<RemovalProduct> UnrecordedServiceProducts(const Locations& locations, const InstallerState& state,
                                                      std::span<const ServiceProductEntry> serviceProducts,
                                                      const DisplayNameFunction& displayName,
                                                      ServiceControl& control,
                                                      std::vector<std::string>& staying);
std::vector<std::wstring> ListUserDataItems(const Locations& locations);
std::vector<std::wstring> DeviceKeyNamesToDelete();
bool KeyExists(const std::wstring& name);
bool FindCoreServices(ServiceControl& control, const Locations& locations, std::vector<std::wstring>& names,
                      std::string& error, const std::wstring& excepted);
UserDataOutcome DeleteUserData(const Locations& locations, const std::vector<std::wstring>& keyNames);
// True when the item is gone or was never there; otherwise its reasons are added to `items`.
bool DeleteDataItem(const std::wstring& path, std::vector<NotDeletedItem>& items);
bool DeleteDeviceKey(const std::wstring& name, std::string& reason);
// Run as administrator: deletes the core's data folders in the program-data folder.
Result DeleteCoreData(const Locations& locations);
// Names what stays in a folder that could not be removed: `remaining` entries by path, the rest
// counted in `more`.
void DescribeLeftovers(const std::wstring& folder, std::vector<NotDeletedItem>& items, int& remaining,
                       int& more);

// --- The removal engine ---

struct RemovalOptions {
    bool deleteData = false;
    std::function<Result(const RemovalProduct& product, bool deleteCoreData)> removeService;
    std::function<std::string()> unregisterCore;
    std::function<Result()> deleteCoreData;
    ServiceControl* serviceControl = nullptr;  // borrowed; null: the real one
    RunValueSetter setRunValue;
    std::wstring uninstallKey;  // under HKEY_CURRENT_USER; empty: no key is touched
    std::vector<std::wstring> deviceKeyNames;
    std::wstring programPath;
    FolderRunningTest isRunning;
    DisplayNameFunction displayName;
    std::function<void(std::uint64_t step)> progress;
    std::function<void(const std::string& line)> log;
    std::span<const ServiceProductEntry> serviceProducts;  // empty: the build's table
};

struct RemovalOutcome {
    bool ok = false;
    std::string message;
    std::vector<std::string> lines;
    bool keptGoesAtExit = false;  // the running program is the kept copy: its folder goes at exit
    std::wstring keptExe;
};

RemovalOutcome RunRemoval(const Locations& locations, const RemovalOptions& options);
// Removes the kept installer's folder (the path must be the kept program), then the products and
// Start-menu folders when they are empty. True when the kept folder is gone.
bool RemoveKeptFolder(const Locations& locations, const std::wstring& keptExe);
// Removes the leftovers (IsInstallLeftoverName) beside the product folders, never through a link:
// every one in this account's products folder, and in Program Files\Norvale, which the whole
// computer shares, only those of `ownCodes` (the service products this account recorded or marked
// as pending). Then the Norvale folder under Program Files when it is empty. Gives the leftovers
// that stay.
std::vector<std::wstring> RemoveInstallLeftovers(const Locations& locations,
                                                 const std::vector<std::string>& ownCodes);
// The finishing copy's work once the removing process has ended: the kept folder, then the
// installed-apps entry under HKEY_CURRENT_USER (only when the folder is gone, so that a kept copy
// that stays can still be found). True when the folder is gone.
bool FinishRemoval(const Locations& locations, const std::wstring& keptExe, const std::wstring& uninstallKey);
// Copies the running program from its held file (`own`) to the temporary folder and starts it,
// only while it is that copy, with "--finish-removal", this process's id and the quoted kept program
// path. On failure `error` (when given) says why.
bool StartFinishingCopy(const HeldProgram& own, const std::wstring& keptExe, std::string* error);
// The account's temporary folder as its profile names it (the local application data folder's
// "Temp"); empty when Windows gives none.
std::wstring FinishingCopyFolder();
// Deletes the files of earlier finishing copies in the folder (a finishing copy cannot delete its
// own running file, and a standard user cannot have it deleted at the next restart), except this
// process's and those whose removing process still runs. Gives how many went.
int RemoveFinishingCopyLeftovers(const std::wstring& folder);
// The finishing copy's file name for a process id, and its arguments.
std::wstring FinishingCopyName(std::uint32_t processId);
std::wstring FinishingCopyArguments(std::uint32_t processId, const std::wstring& keptExe);

}  // namespace nv
