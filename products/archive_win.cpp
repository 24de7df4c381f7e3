#include "products/archive.h"

#include <windows.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "admin/admin_paths.h"
#include "admin/file_record.h"
#include "foundation/file_handles.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/running_programs.h"
#include "foundation/safe_file.h"
#include "foundation/shortcut.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "products/copy_locks.h"
#include "products/prerequisites.h"
#include "products/safe_path.h"
#include "products/service_product.h"
#include "products/step_seam.h"

namespace nv {
namespace {

std::function<bool(const std::wstring&, const std::wstring&)>& MoveFailureForTests() {
    static std::function<bool(const std::wstring&, const std::wstring&)> fail;
    return fail;
}

bool MoveFolder(const std::wstring& from, const std::wstring& to) {
    auto& fail = MoveFailureForTests();
    if (fail && fail(from, to)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return SafeMove(from, to, false);
}

const std::string& DisplayName(const Product& product) {
    return product.name.empty() ? product.code : product.name;
}

void ReachInstallStep(std::string_view step) {
    ReachStep(kArchiveInstallSteps.operation, step);
}

void ReachUninstallStep(std::string_view step) {
    ReachStep(kArchiveUninstallSteps.operation, step);
}

// The record of the files of a version not yet in place is kept under this code until that version
// is: the product's own record always describes the version in its folder.
std::string PendingRecordCode(std::string_view code) {
    return std::string(code) + ".new";
}

// Records the unpacked files for the checked start as administrator, under `recordCode`; empty when
// written, else why not.
std::string RecordInstalledFiles(const Locations& locations, const Product& product,
                                 const UnpackedFileList& files, const std::string& recordCode) {
    if (product.exe.empty())
        return "it names no program.";
    InstalledFileRecord record{recordCode, product.version, Utf8PathToWide(product.exe), {}};
    for (const auto& [path, sha256] : files)
        record.files.push_back({path, sha256});
    return WriteFilesRecord(locations, record);
}

// The final message's note on files that `RecordInstalledFiles` could not record; empty when it did.
std::string FilesNotRecordedNote(const std::string& failure) {
    if (failure.empty())
        return {};
    return " Its files could not be recorded, so the installer run as administrator will not start it until "
           "a Repair: " +
           failure;
}

bool FilesRecordExists(const Locations& locations, std::string_view code) {
    const std::wstring path = RecordFilePath(locations, code);
    return !path.empty() && IsRegularFile(path);
}

// The release record an install leaves in the product's folder: what the state file's record of the
// product is made from when a run ended before it was written.
bool WriteArchiveRelease(const std::wstring& folder, const Product& product, const std::string& channel) {
    Json release = Json::MakeObject();
    release.Set("code", Json::FromText(product.code));
    release.Set("version", Json::FromText(product.version));
    release.Set("channel", Json::FromText(channel));
    release.Set("exe", Json::FromText(product.exe));
    release.Set("shortcut", Json::FromText(product.shortcut));
    release.Set("name", Json::FromText(product.name));
    return WriteFileAtomically(folder + L"\\" + kVersionRecordName, release.Dump(0));
}

// Where an uninstall puts the product's folder while it removes it.
std::wstring RemovingFolder(const std::wstring& folder) {
    return folder + L".removing";
}

// The product record that the release record in `folder` describes, over the product's record when
// there is one: every member the release record holds is taken, the others stay as recorded. Nothing
// when there is no release record of that code, when it is larger than a version record may be, or
// when the program it names would lie outside the folder (logged).
std::optional<InstalledProduct> ReadArchiveRelease(const std::wstring& folder, const std::string& code,
                                                   const InstalledProduct* recorded) {
    const std::wstring path = folder + L"\\" + kVersionRecordName;
    if (!IsRegularFile(path))
        return std::nullopt;
    ClearRefusalText();
    const OwnedFileHandle file = OpenCheckedNoFollow(path, GENERIC_READ, FILE_SHARE_READ, PathKind::File);
    std::string bytes;
    if (!file.Valid() || !ReadOpenFileWithin(file.Get(), kMaxVersionRecordBytes, bytes)) {
        LogLine("start: the release record " + WideToUtf8(path) +
                " could not be read whole, or is too large; "
                "it is not taken.");
        return std::nullopt;
    }
    const std::optional<Json> release = Json::Parse(bytes);
    if (!release || !release->IsObject() || release->GetString("code") != code ||
        release->GetString("version").empty())
        return std::nullopt;
    InstalledProduct record;
    if (recorded != nullptr) {
        record = *recorded;
    } else {
        record.folder = WideToUtf8(folder);
        record.installedUtc = UtcTimestamp();
    }
    record.code = code;
    record.type = "archive";
    record.version = release->GetString("version");
    record.channel = release->GetString("channel", record.channel);
    record.exe = release->GetString("exe", record.exe);
    record.shortcut = release->GetString("shortcut", record.shortcut);
    record.name = release->GetString("name", record.name);
    if (!record.exe.empty() && !SafeRelativePath(record.exe)) {
        LogLine("start: the release record " + WideToUtf8(path) +
                " names a program that is not inside its folder; it is not taken.");
        return std::nullopt;
    }
    return record;
}

// Writes the Desktop and Start-menu links; returns the note for the final message (empty when
// every attempted link was written).
std::string MakeLinks(const Locations& locations, const Product& product, const InstallerState& state,
                      const std::wstring& folder) {
    const std::wstring target = folder + L"\\" + Utf8PathToWide(product.exe);
    const std::wstring workingFolder = target.substr(0, target.find_last_of(L'\\'));
    const std::wstring icon =
        product.icon.empty() ? std::wstring() : folder + L"\\" + Utf8PathToWide(product.icon);
    if (const InstalledProduct* earlier = state.FindProduct(product.code);
        earlier != nullptr && earlier->shortcut != product.shortcut) {
        RemoveProductShortcuts(locations, earlier->shortcut);
    }
    const std::wstring description = Utf8ToWide(product.name);
    bool allWritten = true;
    for (const std::wstring* place : {&locations.desktop, &locations.startMenu}) {
        if (place->empty())
            continue;
        if (!WriteShortcut(ProductShortcutPath(*place, product.shortcut), target, workingFolder, icon,
                           description)) {
            allWritten = false;
        }
    }
    if (allWritten)
        return {};
    const std::string refusal = LastRefusalText();
    return refusal.empty() ? std::string(" The shortcuts could not be made.")
                           : " The shortcuts could not be made: " + refusal;
}

// The codes whose folders (or their ".old" or ".removing" leftovers) are in the products folder,
// the kept installer's aside.
std::set<std::string> CodesWithFolders(const std::wstring& products) {
    std::set<std::string> codes;
    WIN32_FIND_DATAW found{};
    HANDLE listing = FindFirstFileW((products + L"\\*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE)
        return codes;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L".." || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        for (const wchar_t* suffix : {L".old", L".removing"}) {
            const std::wstring_view end(suffix);
            if (name.size() > end.size() && name.ends_with(end)) {
                name.resize(name.size() - end.size());
                break;
            }
        }
        if (name != Utf8ToWide(kInstallerCode))
            codes.insert(WideToUtf8(name));
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
    return codes;
}

// One product's folder after a run that may have ended at any step of an install, update or
// uninstall; the state file's changes go into `file`. True when it changed `file`.
bool PutRightArchiveProduct(const Locations& locations, const std::string& code,
                            const InstalledProduct* recorded, InstallerState& file) {
    const std::wstring folder = locations.ProductFolder(code);
    if (folder.empty())
        return false;
    bool changed = false;
    // An uninstall that had moved the folder aside is finished: the user asked for it.
    const std::wstring removing = RemovingFolder(folder);
    if (IsExistingFolder(removing)) {
        const bool reinstalled = IsExistingFolder(folder);
        if (!reinstalled) {
            changed = recorded != nullptr;
            file.RemoveProduct(code);
            RemoveFilesRecord(locations, code);
            RemoveFilesRecord(locations, PendingRecordCode(code));
        }
        // It goes even when a record of its files is left (a start that is not elevated cannot
        // delete one): that record then describes no folder, and the next install as administrator
        // replaces it.
        if (!SafeRemoveTree(removing))
            LogLine("start: " + WideToUtf8(removing) + " could not be removed; the next start tries again.");
        if (!reinstalled) {
            SafeRemoveTree(folder + L".old");
            return changed;
        }
    }
    // An update that had moved the installed version aside and not yet moved the new one in.
    const std::wstring old = folder + L".old";
    if (!IsExistingFolder(folder) && IsExistingFolder(old)) {
        ClearRefusalText();
        if (!MoveFolder(old, folder)) {
            LogWindowsError(
                "start: " + code + " is only in " + WideToUtf8(old) + ", and it could not be moved back",
                GetLastError());
            return changed;
        }
        LogLine("start: " + code + " was found only in " + WideToUtf8(old) + "; it is back in its folder.");
    }
    if (!IsExistingFolder(folder))
        return changed;
    // The folder's release record says what is in it: a run that ended before the state file named
    // the version it had put in place left it unrecorded, or recorded as the one before.
    std::string version = recorded != nullptr ? recorded->version : std::string();
    if (std::optional<InstalledProduct> release = ReadArchiveRelease(folder, code, recorded)) {
        if (recorded == nullptr) {
            LogLine("start: " + code + " " + release->version +
                    " is in its folder without a record; it is recorded.");
            file.UpsertProduct(*release);
            changed = true;
        } else if (recorded->version != release->version || recorded->exe != release->exe ||
                   recorded->channel != release->channel || recorded->shortcut != release->shortcut ||
                   recorded->name != release->name) {
            LogLine("start: " + code + " " + release->version + " is in its folder, recorded as " +
                    recorded->version + "; the record follows the folder.");
            file.UpsertProduct(*release);
            changed = true;
        }
        version = release->version;
    }
    // The noted record of the files of a version not yet in place becomes the product's once that
    // version is in the folder; otherwise it describes nothing.
    const std::string pending = PendingRecordCode(code);
    if (!FilesRecordExists(locations, pending))
        return changed;
    InstalledFileRecord noted;
    std::string reason;
    if (!version.empty() && ReadFilesRecord(locations, pending, noted, reason) == kRecordFound &&
        noted.version == version) {
        noted.code = code;
        if (const std::string failure = WriteFilesRecord(locations, noted); !failure.empty()) {
            LogLine("start: the record of " + code + "'s files could not be written: " + failure);
            return changed;
        }
    }
    RemoveFilesRecord(locations, pending);
    return changed;
}

}  // namespace

void PutRightArchiveProducts(const Locations& locations) {
    if (locations.products.empty() || locations.installer.empty() || !IsExistingFolder(locations.products))
        return;
    const std::wstring path = locations.installer + L"\\state.json";
    StateLoadOutcome outcome = StateLoadOutcome::Loaded;
    const InstallerState state = LoadState(path, &outcome);
    if (outcome == StateLoadOutcome::Unreadable)
        return;
    std::set<std::string> codes = CodesWithFolders(locations.products);
    for (const InstalledProduct& product : state.products) {
        if (product.type == "archive")
            codes.insert(product.code);
    }
    if (codes.empty())
        return;
    // A product that a task (of this copy or another) is changing right now is that task's: what
    // looks half done of it may be its work in progress.
    std::vector<std::unique_ptr<ProductTaskLock>> locks;
    for (auto code = codes.begin(); code != codes.end();) {
        auto lock = std::make_unique<ProductTaskLock>();
        if (!lock->Take(locations, *code)) {
            LogLine("start: " + *code + " is being changed by another window; it is left as it is.");
            code = codes.erase(code);
            continue;
        }
        locks.push_back(std::move(lock));
        ++code;
    }
    UpdateState(path, [&](InstallerState& file) {
        bool changed = false;
        for (const std::string& code : codes) {
            const InstalledProduct* recorded = file.FindProduct(code);
            if (recorded != nullptr && recorded->type != "archive")
                continue;
            std::optional<InstalledProduct> copy;
            if (recorded != nullptr)
                copy = *recorded;
            changed |= PutRightArchiveProduct(locations, code, copy ? &*copy : nullptr, file);
        }
        return changed;
    });
}

void SetArchiveMoveFailureForTests(std::function<bool(const std::wstring&, const std::wstring&)> fail) {
    MoveFailureForTests() = std::move(fail);
}

std::string UtcTimestamp() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02dZ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond);
    return buffer;
}

std::string RefuseDowngrade(const Product& product, const InstallerState& state,
                            const EngineOptions& options) {
    if (options.allowOlder)
        return {};
    const InstalledProduct* installed = state.FindProduct(product.code);
    if (installed == nullptr)
        return {};
    if (CompareVersions(product.version, installed->version) >= 0)
        return {};
    return DisplayName(product) + " " + installed->version + " is installed, and " + product.version +
           " is older. Nothing was changed. To go back to an older version on purpose, choose it under "
           "\"Older version...\".";
}

std::wstring ProductShortcutPath(const std::wstring& folder, const std::string& shortcutName) {
    std::wstring name = Utf8ToWide(shortcutName);
    for (wchar_t& c : name) {
        if (c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos)
            c = L' ';
    }
    const std::size_t first = name.find_first_not_of(L" .");
    if (first == std::wstring::npos) {
        name = L"Product";
    } else {
        name = name.substr(first, name.find_last_not_of(L" .") - first + 1);
    }
    return folder + L"\\" + name + L".lnk";
}

void RemoveProductShortcuts(const Locations& locations, const std::string& shortcutName) {
    if (shortcutName.empty())
        return;
    if (!locations.desktop.empty())
        SafeDeleteFile(ProductShortcutPath(locations.desktop, shortcutName));
    if (!locations.startMenu.empty())
        SafeDeleteFile(ProductShortcutPath(locations.startMenu, shortcutName));
}

Result InstallArchiveProduct(const Locations& locations, const Product& product, InstallerState& state,
                             const ProgressSink& sink, const EngineOptions& options) {
    if (product.type != ProductType::Archive)
        return Result::Failure("This is not an archive product.");
    const std::wstring folder = locations.ProductFolder(product.code);
    if (locations.products.empty() || locations.installer.empty() || folder.empty()) {
        return Result::Failure("The installer's folders are not available.");
    }
    if (std::string refusal = RefuseDowngrade(product, state, options); !refusal.empty()) {
        return Result::Failure(std::move(refusal));
    }
    if (std::string missing = MissingComponentsRefusal(product, options.probe); !missing.empty()) {
        return Result::Failure(std::move(missing));
    }
    if (IsExistingFolder(folder) && IsAnythingRunningFrom(folder)) {
        return Result::Failure("Close " + product.name + " first: it is running.");
    }

    const std::wstring staging = folder + L".new";
    const std::wstring old = folder + L".old";
    // In strict mode the download is held against writers and hashed again while it is unpacked;
    // asking for the list of unpacked files is what turns that on.
    const bool strict = IsStrictMode();
    UnpackedFileList files;
    std::wstring download;
    Result unpacked =
        DownloadAndVerify(locations, product, sink, options, staging, download, strict ? &files : nullptr);
    if (!unpacked.ok)
        return unpacked;
    const std::string channel = product.channel.empty() ? state.channel : product.channel;
    // The new version carries its own release record, so that a run ended after the swap but before
    // the state file named it still finds out what is in the folder.
    if (!WriteArchiveRelease(staging, product, channel)) {
        LogWindowsError("install: the release record of " + product.code + " could not be written into " +
                            WideToUtf8(staging),
                        GetLastError());
    }
    ReachInstallStep("staged");
    // The new version's files are recorded beside the product's record until it is in place; the
    // product's record goes on describing the version in the folder (a start checks its files
    // against it, so it is never trusted for files it does not describe).
    std::string recordNote;
    bool noted = false;
    if (strict) {
        recordNote = FilesNotRecordedNote(
            RecordInstalledFiles(locations, product, files, PendingRecordCode(product.code)));
        noted = recordNote.empty();
    }
    ReachInstallStep("files-noted");
    // Every way out before the new version is in place drops what was made for it.
    const auto dropNew = [&] {
        SafeRemoveTree(staging);
        if (noted)
            RemoveFilesRecord(locations, PendingRecordCode(product.code));
    };

    ReportPhase(sink, "Installing");
    if (!ClearLeftover(old)) {
        const std::string text = RefusalOr("An earlier old version could not be cleared.");
        dropNew();
        return Result::Failure(text);
    }
    ReachInstallStep("old-cleared");
    const bool hadOld = IsExistingFolder(folder);
    if (hadOld && !MoveFolder(folder, old)) {
        const std::string text = RefusalOr(
            "The installed version could not be moved aside (is something using it?). Nothing was changed.");
        dropNew();
        return Result::Failure(text);
    }
    ReachInstallStep("moved-aside");
    if (!MoveFolder(staging, folder)) {
        // On a first install there is no old version to speak of.
        std::string text =
            RefusalOr(hadOld ? "The new version could not be put in place. The old one was kept."
                             : "The new version could not be put in place. Nothing was installed.");
        if (hadOld && !MoveFolder(old, folder)) {
            // The old version is whole but not where it belongs: say where it is rather than claim
            // it was kept in place.
            const DWORD error = GetLastError();
            text =
                "The new version could not be put in place, and the old one could not be moved back: it is "
                "in " +
                WideToUtf8(old) + ".";
            LogWindowsError("install: the old version of " + product.code +
                                " could not be moved back and is in " + WideToUtf8(old),
                            error);
        }
        dropNew();
        return Result::Failure(std::move(text));
    }
    ReachInstallStep("new-in-place");

    std::string linkNote;
    if (options.makeShortcuts && !product.exe.empty())
        linkNote = MakeLinks(locations, product, state, folder);
    ReachInstallStep("links-made");

    InstalledProduct record;
    record.code = product.code;
    record.version = product.version;
    record.channel = channel;
    record.type = "archive";
    record.folder = WideToUtf8(folder);
    record.installedUtc = UtcTimestamp();
    record.exe = product.exe;
    record.shortcut = product.shortcut;
    record.name = product.name;
    // The new version is in place: it is recorded in the state file now, so that neither the user
    // nor a run that is ended during the slow removal of the old tree below sees the old one.
    if (hadOld) {
        UpdateState(locations.installer + L"\\state.json", [&record](InstallerState& file) {
            file.UpsertProduct(record);
            return true;
        });
    }
    state.UpsertProduct(std::move(record));
    ReachInstallStep("recorded");

    if (strict) {
        if (noted) {
            // Written whole before the noted one goes: a start that finds both takes the one that
            // describes the folder.
            recordNote = FilesNotRecordedNote(RecordInstalledFiles(locations, product, files, product.code));
            if (recordNote.empty())
                RemoveFilesRecord(locations, PendingRecordCode(product.code));
        } else {
            // The earlier record describes the version just replaced.
            RemoveFilesRecord(locations, product.code);
        }
    }
    ReachInstallStep("files-recorded");

    if (hadOld) {
        ReportPhase(sink, kPhaseRemovingOld);
        ClearRefusalText();
        if (!SafeRemoveTree(old)) {
            const DWORD error = GetLastError();
            const std::string refusal = LastRefusalText();
            LogWindowsError("install: the old version of " + product.code + " could not be removed from " +
                                WideToUtf8(old) + (refusal.empty() ? "" : " (" + refusal + ")"),
                            error);
        }
    }
    ReachInstallStep("old-removed");
    SafeDeleteFile(download);
    Result done;
    done.ok = true;
    done.message = product.name + " " + product.version + " is installed." + linkNote + recordNote;
    return done;
}

Result UninstallArchiveProduct(const Locations& locations, const Product& product, InstallerState& state) {
    const std::wstring folder = locations.ProductFolder(product.code);
    // Without a products folder the path would be relative to a drive's root: never remove that.
    if (locations.products.empty() || folder.empty()) {
        return Result::Failure("The installer's folders are not available.");
    }
    const InstalledProduct* entry = state.FindProduct(product.code);
    const bool folderExists = IsExistingFolder(folder);
    if (entry == nullptr && !folderExists)
        return Result::Failure("It is not installed.");
    if (folderExists && IsAnythingRunningFrom(folder)) {
        return Result::Failure("Close the product first: it is running.");
    }
    const std::string inUse =
        "The product's folder could not be removed completely (a file is in use). The shortcuts are gone; "
        "try again after closing it.";
    if (entry != nullptr)
        RemoveProductShortcuts(locations, entry->shortcut);
    ReachUninstallStep("links-removed");
    // The folder goes aside whole, into a folder that stays until the product has left the state
    // file: a run ended at any point before finds the product recorded with its folder, or finds
    // that aside and finishes the uninstall at its next start; one ended after finds only what
    // belongs to nothing.
    const std::wstring removing = RemovingFolder(folder);
    const std::wstring aside = removing + L"\\" + Utf8ToWide(product.code);
    ClearRefusalText();
    if (!SafeRemoveTree(removing))
        return Result::Failure(RefusalOr(inUse));
    if (folderExists && (!SafeMakeFolders(removing) || !MoveFolder(folder, aside))) {
        const std::string text = RefusalOr(inUse);
        SafeRemoveFolder(removing);
        return Result::Failure(text);
    }
    ReachUninstallStep("moved-aside");
    ClearRefusalText();
    if (!SafeRemoveTree(aside)) {
        // What is left goes back where the product is found, still recorded, so that the user can
        // close what holds it and uninstall again.
        const std::string text = RefusalOr(inUse);
        if (MoveFolder(aside, folder))
            SafeRemoveFolder(removing);
        return Result::Failure(text);
    }
    ReachUninstallStep("folder-removed");
    if (IsStrictMode()) {
        RemoveFilesRecord(locations, product.code);
        RemoveFilesRecord(locations, PendingRecordCode(product.code));
    }
    ReachUninstallStep("files-record-removed");
    if (!locations.installer.empty()) {
        UpdateState(locations.installer + L"\\state.json", [&product](InstallerState& file) {
            file.RemoveProduct(product.code);
            return true;
        });
    }
    state.RemoveProduct(product.code);
    ReachUninstallStep("unrecorded");
    SafeRemoveTree(removing);
    SafeRemoveTree(folder + L".old");
    SafeRemoveTree(folder + L".new");
    Result done;
    done.ok = true;
    done.message = "Uninstalled.";
    return done;
}

}  // namespace nv
