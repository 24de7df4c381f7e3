#include "products/archive.h"

#include <windows.h>

#include <cstdio>
#include <ctime>
#include <utility>

#include "admin/file_record.h"
#include "foundation/file_handles.h"
#include "foundation/log.h"
#include "foundation/running_programs.h"
#include "foundation/safe_file.h"
#include "foundation/shortcut.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "products/prerequisites.h"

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

// Records the unpacked files for the checked start as administrator; empty when written, else why not.
std::string RecordInstalledFiles(const Locations& locations, const Product& product,
                                 const UnpackedFileList& files) {
    if (product.exe.empty())
        return "it names no program.";
    InstalledFileRecord record{product.code, product.version, Utf8PathToWide(product.exe), {}};
    for (const auto& [path, sha256] : files)
        record.files.push_back({path, sha256});
    return WriteFilesRecord(locations, record);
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

}  // namespace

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
    // The earlier record describes the version about to be replaced: a start must not trust it
    // for whatever ends up in the folder, even if the swap below fails half way.
    if (strict)
        RemoveFilesRecord(locations, product.code);

    ReportPhase(sink, "Installing");
    if (!ClearLeftover(old)) {
        const std::string text = RefusalOr("An earlier old version could not be cleared.");
        SafeRemoveTree(staging);
        return Result::Failure(text);
    }
    const bool hadOld = IsExistingFolder(folder);
    if (hadOld && !MoveFolder(folder, old)) {
        const std::string text = RefusalOr(
            "The installed version could not be moved aside (is something using it?). Nothing was changed.");
        SafeRemoveTree(staging);
        return Result::Failure(text);
    }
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
        SafeRemoveTree(staging);
        return Result::Failure(std::move(text));
    }

    std::string linkNote;
    if (options.makeShortcuts && !product.exe.empty())
        linkNote = MakeLinks(locations, product, state, folder);

    InstalledProduct record;
    record.code = product.code;
    record.version = product.version;
    record.channel = product.channel.empty() ? state.channel : product.channel;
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

    std::string recordNote;
    if (strict) {
        const std::string failure = RecordInstalledFiles(locations, product, files);
        if (!failure.empty()) {
            recordNote =
                " Its files could not be recorded, so the installer run as administrator will not start it "
                "until a Repair: " +
                failure;
        }
    }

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
    if (entry != nullptr)
        RemoveProductShortcuts(locations, entry->shortcut);
    if (!SafeRemoveTree(folder)) {
        return Result::Failure(
            RefusalOr("The product's folder could not be removed completely (a file is in use). The "
                      "shortcuts are gone; try "
                      "again after closing it."));
    }
    SafeRemoveTree(folder + L".old");
    SafeRemoveTree(folder + L".new");
    if (IsStrictMode())
        RemoveFilesRecord(locations, product.code);
    state.RemoveProduct(product.code);
    Result done;
    done.ok = true;
    done.message = "Uninstalled.";
    return done;
}

}  // namespace nv
