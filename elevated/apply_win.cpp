#include "elevated/apply.h"

#include <windows.h>

#include <vector>

#include "admin/admin_paths.h"
#include "admin/elevated_runner.h"
#include "corelink/current_user.h"
#include "foundation/file_handles.h"
#include "foundation/file_rules.h"
#include "foundation/json.h"
#include "foundation/release.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "admin/folder_trust.h"
#include "products/step_seam.h"
#include "products/engine.h"
#include "products/service_product.h"

namespace nv {

namespace {

constexpr DWORD kCopyBlock = 65536;

// The highest of the floors that count.
std::string HighestFloor(std::initializer_list<std::string> floors) {
    std::string highest;
    for (const std::string& floor : floors) {
        if (floor.empty())
            continue;
        if (highest.empty() || IsOlderVersion(highest, floor))
            highest = floor;
    }
    return highest;
}

// Removes what the engine made on every way out after its folder for the download exists.
class Cleanup {
public:
    explicit Cleanup(std::wstring downloadFolder) : downloadFolder_(std::move(downloadFolder)) {}
    ~Cleanup() {
        if (!staging_.empty())
            SafeRemoveTree(staging_);
        SafeRemoveTree(downloadFolder_);
    }
    void SetStaging(const std::wstring& staging) { staging_ = staging; }

private:
    std::wstring downloadFolder_;
    std::wstring staging_;
};

// Opens the download for copying from the asking account's downloads folder: every folder from the
// one that holds it up to the downloads folder, and the download itself, opened without following
// a link and with no link on the way, owned by the asking account, the administrators or the
// system. The download stays held against writers until it is copied, and each folder on the way
// against being renamed or deleted (no delete sharing; `folders` keeps them), so the folders whose
// owners were read are the ones the download lies in until the copy is made. The user's files in
// them stay the user's to add and change: what is installed rests on the copy's hash against the
// signed release. Invalid with the refusal.
OwnedFileHandle OpenAskingDownload(const std::wstring& download, const AskingAccount& asking,
                                   const OwnerReader& ownerOf, std::vector<OwnedFileHandle>& folders,
                                   std::string& refusal) {
    const auto ownerOk = [&](FileHandle handle, const std::wstring& path, const char* what) {
        const std::string owner = ownerOf ? ownerOf(handle) : FileOwnerSidText(handle);
        if (JobFileOwnerAccepted(owner, asking.sid))
            return true;
        refusal = "Refused: " + std::string(what) + " " + WideToUtf8(path) + " is owned by " +
                  (owner.empty() ? std::string("an account that could not be read") : owner) +
                  ", not by the Windows account that asked for the new version, the administrators or the "
                  "system. Nothing was changed.";
        return false;
    };
    // A link, a link on the way or a second name leaves the file layer's sentence on the thread.
    const auto unsafe = [&](const std::wstring& path) {
        refusal =
            RefusalOr("Refused: " + WideToUtf8(path) + " could not be opened.") + " Nothing was changed.";
        return OwnedFileHandle();
    };
    const std::wstring top = LowerFullPath(asking.Downloads());
    for (std::wstring folder = download.substr(0, download.find_last_of(L'\\'));;
         folder = folder.substr(0, folder.find_last_of(L'\\'))) {
        ClearRefusalText();
        OwnedFileHandle held = OpenCheckedNoFollow(folder, READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, PathKind::Folder);
        if (!held.Valid())
            return unsafe(folder);
        if (!ownerOk(held.Get(), folder, "the folder"))
            return OwnedFileHandle();
        folders.push_back(std::move(held));
        if (LowerFullPath(folder) == top)
            break;
        if (folder.find(L'\\') == std::wstring::npos || folder.size() <= top.size())
            return unsafe(folder);  // never: the download was found inside the downloads folder
    }
    ClearRefusalText();
    OwnedFileHandle file =
        OpenCheckedNoFollow(download, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, PathKind::File);
    if (!file.Valid())
        return unsafe(download);
    if (!ownerOk(file.Get(), download, "the download"))
        return OwnedFileHandle();
    return file;
}

}  // namespace

std::string CopyDownload(const std::wstring& source, const std::wstring& target) {
    OwnedFileHandle in(OpenNoFollow(source, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false));
    if (!in.Valid())
        return "the download could not be opened";
    return CopyOpenDownload(in.Get(), target);
}

std::string CopyOpenDownload(FileHandle in, const std::wstring& target) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(in, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return "the download is not a plain file (a link is refused)";
    }
    OwnedFileHandle out(IsUnusablePath(target) ? InvalidFileHandle()
                                               : CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr,
                                                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.Valid())
        return "the copy could not be made";
    std::vector<char> block(kCopyBlock);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(in, block.data(), kCopyBlock, &read, nullptr))
            return "the download could not be read";
        if (read == 0)
            return {};
        DWORD written = 0;
        if (!WriteFile(out.Get(), block.data(), read, &written, nullptr) || written != read)
            return "the copy could not be written";
    }
}

Result ApplyNewVersion(ServiceControl& control, const Locations& locations, ServiceApply apply,
                       const OlderFunction& older, const ApplySystem& system) {
    const ReleaseFields& release = apply.release;
    if (release.code != apply.code)
        return Result::Failure("Refused: the signed release is not this product's. Nothing was changed.");
    if (release.platform.starts_with("linux-"))
        return Result::Failure(
            "Refused: the signed release is for a Linux server, not this computer. Nothing was changed.");

    Product signedRelease;
    signedRelease.code = release.code;
    signedRelease.version = release.version;
    signedRelease.platform = release.platform;
    signedRelease.sha256 = release.sha256;
    signedRelease.signature = release.signature;
    if (std::string refusal = VerifyRelease(signedRelease, BuiltInReleaseKeys()); !refusal.empty())
        return Result::Failure("Refused: " + refusal);

    // The release's minVersion is not covered by its signature: it counts against this apply only,
    // like any other wish of the asking account, and never reaches the computer's own floor (which
    // would refuse older versions for every account). The asking account keeps it in its own floor.
    const bool minVersionCounts = IsVersion(release.minVersion);
    const FloorPlace machine = system.machineFloor ? *system.machineFloor : GetFloorLocations().perMachine;
    const std::string floor = HighestFloor({ReadFloor(machine, release.code), BuiltInFloor(release.code),
                                            minVersionCounts ? release.minVersion : std::string()});
    if (std::string refusal = FloorRefusalText(signedRelease, floor); !refusal.empty())
        return Result::Failure("Refused: " + refusal);

    // The download lies in the downloads folder of the account that asked for the step: this
    // process's own, or a standard user's when an administrator gave consent for them.
    const AskingAccount asking =
        system.asking ? *system.asking
                      : AskingAccount{CurrentUserSidText(),
                                      locations.installer.empty() ? std::wstring() : locations.installer};
    if (asking.jobFolder.empty() || !IsInsideFolder(apply.download, asking.Downloads()))
        return Result::Failure("Refused: the new version is not in the installer's downloads folder.");
    std::string refusal;
    std::vector<OwnedFileHandle> downloadFolders;
    OwnedFileHandle download =
        OpenAskingDownload(apply.download, asking, system.ownerOf, downloadFolders, refusal);
    if (!download.Valid())
        return Result::Failure(refusal);

    auto checkChain = [&system](const std::wstring& folder) {
        return system.checkFolderChain ? system.checkFolderChain(folder) : CheckFolderChain(folder);
    };
    if (locations.programFiles.empty() || !SafeMakeFolders(locations.programFiles))
        return Result::Failure("Program Files\\Norvale could not be made. Nothing was changed.");
    if (std::string refusal = checkChain(locations.programFiles); !refusal.empty()) {
        return Result::Failure(
            "Refused: the new version was not installed - others than the administrators can change Program "
            "Files\\Norvale: " +
            refusal);
    }

    const std::wstring& folder = apply.folder;
    // The installed version is read from the folder: an earlier run that ended with it aside puts it
    // back first. An earlier run that ended before it confirmed its new version left that version in
    // the folder and the installed one aside, where the install engine keeps it as the way back.
    PutBackOldServiceFolder(folder, apply.code);
    const std::string installed = ReadServiceVersionInPlace(folder, release.code).installed;
    if (!installed.empty() && CompareVersions(release.version, installed) < 0 && !apply.older) {
        return Result::Failure("Refused: " + apply.code + " " + installed + " is installed, and " +
                               release.version +
                               " is older. Nothing was changed. To go back to an older version on purpose, "
                               "choose it under \"Older version...\".");
    }
    const bool downgrade = !installed.empty() && CompareVersions(release.version, installed) < 0;

    const std::wstring downloadFolder = folder + L".download";
    if (!SafeRemoveTree(downloadFolder))
        return Result::Failure("An earlier unfinished install could not be cleared.");
    if (std::string failure = MakeAdminOnlyFolder(downloadFolder); !failure.empty())
        return Result::Failure(failure + " Nothing was changed.");
    Cleanup cleanup(downloadFolder);
    auto reach = [](std::string_view step) { ReachStep(kApplySteps.operation, step); };
    reach("download-folder-made");

    if (std::string refusal = checkChain(downloadFolder); !refusal.empty()) {
        return Result::Failure(
            "Refused: the new version was not installed - its folder in Program Files can be changed by "
            "others "
            "than the administrators: " +
            refusal);
    }
    const std::wstring copy = downloadFolder + L"\\release.download";
    std::string failure = CopyOpenDownload(download.Get(), copy);
    download.Reset();
    downloadFolders.clear();
    if (!failure.empty())
        return Result::Failure("Refused: " + failure + ". Nothing was changed.");
    reach("download-copied");

    // Held with read sharing only from the hash check until the unpacking is done, so nobody can
    // write or replace the copy in between.
    OwnedFileHandle held(CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held.Valid())
        return Result::Failure("The new version's copy could not be held. Nothing was changed.");
    std::optional<std::string> sha256 = Sha256HexOfFile(copy);
    if (!sha256 || *sha256 != release.sha256) {
        return Result::Failure(
            "Refused: the downloaded file is not the one Norvale signed (it was changed after the download). "
            "Nothing was changed.");
    }

    if (downgrade) {
        OlderQuestion question{apply.code, release.version, installed};
        if (!older || !older(question)) {
            return Result::Failure("Downgrade cancelled: " + apply.code + " " + installed +
                                   " stays installed; " + release.version +
                                   " was not installed. Nothing was changed.");
        }
    }

    apply.staging = folder + L".new";
    cleanup.SetStaging(apply.staging);
    Result unpacked =
        UnpackIntoStaging(copy, apply.exe, apply.staging, ProgressSink(), nullptr, release.sha256);
    if (!unpacked.ok)
        return Result::Failure(unpacked.message);
    reach("unpacked");

    Json record = Json::MakeObject();
    record.Set("code", Json::FromText(release.code));
    record.Set("version", Json::FromText(release.version));
    // Who asked goes with the version, so that the asking account's program, settling an install
    // it never heard the answer of, takes this version as its own and no other account's.
    if (!WriteFileAtomically(apply.staging + L"\\" + kVersionRecordName, record.Dump(0)) ||
        !WriteAskedRecord(apply.staging, asking.sid, apply.pendingId))
        return Result::Failure("The record of the new version could not be written. Nothing was changed.");
    reach("record-written");

    held.Reset();
    return ApplyServiceInstall(control, apply);
}

}  // namespace nv
