/*
 * Keeps, reads and removes the sealed pairing files in the user's offline folder. Keeping checks
 * the statement, seals its JSON, makes the folder and then a staged file the user's alone, and
 * moves that file over the earlier one as the last step. Reading opens the sealed form or the
 * older data-protection form and accepts version 1 only. Removal goes by file name and also takes
 * staged files left behind. File work runs under a StrictScope, and secret text is wiped once it
 * has been used.
 */
#include "corelink/offline_door.h"

#include <windows.h>
#include <dpapi.h>

#include <cmath>
#include <string>
#include <vector>

#include "corelink/current_user.h"
#include "foundation/device_key.h"
#include "foundation/file_handles.h"
#include "foundation/file_rules.h"
#include "foundation/json.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"

namespace nv {

namespace {

// Sharing all three kinds of access keeps an open from failing just because another handle already
// reads, writes or may delete the entry.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the entry without following a link, checks the handle as the kind asked and marks it for
// deletion on close. A folder that is not empty stays.
bool DeleteChecked(const std::wstring& path, PathKind kind) {
    ClearRefusalText();
    OwnedFileHandle h(OpenNoFollow(path, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, kShareAll,
                                   OPEN_EXISTING, kind == PathKind::Folder));
    // The deletion below uses the handle checked here, so a path replaced in the meantime cannot
    // turn it to another entry.
    if (!h.Valid() || !CheckOpenedHandle(h.Get(), path, kind))
        return false;
    return DeleteOnClose(h.Get(), false);
}

// Replacing the access list or the owner through a handle needs these rights from the moment it is
// opened.
constexpr DWORD kChangeProtection = READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES;
// Ten tries with a wait only between them: nine waits of 100 ms, so about 900 ms of waiting before
// the move is given up.
constexpr int kMoveAttempts = 10;
constexpr DWORD kMoveRetryMs = 100;

// Always answers false, so a caller can set the reason and return in one statement.
bool Fail(std::string* error, std::string text) {
    if (error != nullptr)
        *error = std::move(text);
    return false;
}

// The older form: the same JSON protected for the current user with the label as entropy.
std::optional<std::string> UnprotectOlderForm(const std::string& bytes) {
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    // The entropy must be the same bytes that were given when the data was protected, so a changed
    // label makes older files unreadable.
    DATA_BLOB entropy{static_cast<DWORD>(kDoorContext.size()),
                      reinterpret_cast<BYTE*>(const_cast<char*>(kDoorContext.data()))};
    DATA_BLOB out{};
    // With the interface forbidden the call fails instead of showing a prompt.
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The output buffer was allocated by the system and holds the plain JSON, so it is wiped
    // before it is freed.
    WipeBytes(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plain;
}

}  // namespace

std::wstring OfflineDoorFolder(const Locations& locations) {
    return locations.local + L"\\offline";
}

std::wstring DoorFilePath(const Locations& locations, const CoreStatement& statement) {
    // The id goes into the path as it stands. KeepDoorFile calls this only after
    // CheckDoorStatement has limited it to letters, digits, "-" and "_", so it cannot hold a
    // separator or a dot.
    return OfflineDoorFolder(locations) + L"\\" + Utf8ToWide(statement.workstationId) + L".door";
}

bool KeepDoorFile(const Locations& locations, const CoreStatement& statement, std::string* error,
                  const DoorFileWritten& written, const MakeOwnersAlone& protect) {
    const auto userOnly = [&protect](HANDLE handle, bool inherit) {
        return protect ? protect(handle, inherit) : MakeUserOnly(handle, inherit);
    };
    if (std::string fault = CheckDoorStatement(statement); !fault.empty())
        return Fail(error, std::move(fault));
    if (locations.local.empty())
        return Fail(error, "There is no local folder of this Windows user.");
    std::string json = DoorFileJson(statement);
    std::optional<SealedBlob> sealed = Seal(json, kDoorContext);
    // Wiped before the result is looked at, so a failed seal leaves no plain text behind either.
    WipeBytes(json.data(), json.size());
    if (!sealed)
        return Fail(error, "The pairing could not be sealed for this Windows user.");

    StrictScope strict;
    const std::wstring folder = OfflineDoorFolder(locations);
    const std::string folderText = WideToUtf8(folder);
    ClearRefusalText();
    if (!SafeMakeFolders(folder))
        return Fail(error, RefusalOr("The folder " + folderText + " could not be made."));
    {
        // The folder is judged through one handle: a real directory, no reparse point, and a final
        // path that is the one asked for. The protection comes last in the chain, so an entry that
        // fails a check is not changed. Its inherit flag is true for the folder and false for the
        // file.
        OwnedFileHandle h(OpenNoFollow(folder, kChangeProtection, kShareAll, OPEN_EXISTING, true));
        FILE_ATTRIBUTE_TAG_INFO tag{};
        const bool good = h.Valid() &&
                          GetFileInformationByHandleEx(h.Get(), FileAttributeTagInfo, &tag, sizeof(tag)) &&
                          (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                          IsSameFileOrFolder(FinalPathOfHandle(h.Get()), folder) && userOnly(h.Get(), true);
        if (!good)
            return Fail(error, "The folder " + folderText + " could not be made this Windows user's alone.");
    }

    // The sealed file is written beside the pairing file and made the user's alone through the
    // handle that wrote it, and only then moved over the earlier file: whatever fails, the earlier
    // pairing stays, and no unprotected file is left. Scanners open fresh files at once, so the file
    // is shared for reading and the move is tried again for a moment.
    const std::wstring path = DoorFilePath(locations, statement);
    // RemoveDoorFiles looks for this same ending; the two must change together.
    const std::wstring staged = path + L".new";
    const std::string pathText = WideToUtf8(path);
    ClearRefusalText();
    OwnedFileHandle file(
        SafeOpenFile(staged, GENERIC_WRITE | kChangeProtection, FILE_SHARE_READ, OpenKind::CreateAlways));
    if (!file.Valid())
        return Fail(error, RefusalOr("The file " + pathText + " could not be written."));
    // The flush pushes the data to disk before the file can replace the earlier pairing. The
    // result is kept apart from the protection's, since it picks the error text below.
    const bool writtenWhole = WriteAll(file.Get(), *sealed) && FlushFileBuffers(file.Get());
    const bool protectedFile = writtenWhole && userOnly(file.Get(), false);
    // The handle does not share deletion, so it must be closed before the staged file can be
    // deleted or moved.
    file.Reset();
    if (!protectedFile) {
        SafeDeleteFile(staged);
        return Fail(error, writtenWhole
                               ? "The file " + pathText + " could not be made this Windows user's alone."
                               : "The file " + pathText + " could not be written.");
    }
    if (written)
        written(staged);
    bool moved = false;
    for (int attempt = 0; attempt < kMoveAttempts && !moved; ++attempt) {
        if (attempt > 0)
            Sleep(kMoveRetryMs);
        // Cleared on each try, so a reason reported afterwards belongs to the last one.
        ClearRefusalText();
        moved = SafeMove(staged, path, true);
    }
    if (!moved) {
        // The reason is taken before the staged file is deleted, as that call could change the
        // refusal text.
        const std::string reason = RefusalOr("The file " + pathText + " could not be written.");
        SafeDeleteFile(staged);
        return Fail(error, reason);
    }
    return true;
}

std::optional<DoorPairing> ReadDoorFile(const std::wstring& path) {
    std::string bytes;
    {
        StrictScope strict;
        if (!SafeReadFile(path, bytes) || bytes.empty())
            return std::nullopt;
    }
    // Anything without the seal tag is tried as the older form, and bytes that are neither fail
    // there.
    std::optional<std::string> plain = bytes.size() >= 7 && std::string_view(bytes).starts_with(kSealTag)
                                           ? Unseal(bytes, kDoorContext)
                                           : UnprotectOlderForm(bytes);
    if (!plain)
        return std::nullopt;
    std::optional<Json> file = Json::Parse(*plain);
    WipeBytes(plain->data(), plain->size());
    if (!file || !file->IsObject())
        return std::nullopt;
    const Json* version = file->Find("version");
    // Only the whole part counts: 1.5 passes as version 1, while 2 is refused.
    if (version == nullptr || !version->IsNumber() || std::trunc(version->number) != 1)
        return std::nullopt;
    DoorPairing pairing;
    pairing.workstationId = file->GetString("workstationId");
    pairing.door = file->GetString("door");
    pairing.secret = file->GetString("secret");
    // The parsed tree still holds its own copy of the secret. The copy in the pairing goes to the
    // caller, who has to wipe it.
    if (Json* secret = file->Find("secret"); secret != nullptr && secret->IsString())
        WipeBytes(secret->text.data(), secret->text.size());
    return pairing;
}

int RemoveDoorFiles(const Locations& locations) {
    if (locations.local.empty())
        return 0;
    const std::wstring folder = OfflineDoorFolder(locations);
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((folder + L"\\*.door*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        // The pairing files, and the sealed files staged beside them that a kill left before
        // their move.
        const std::wstring_view name = found.cFileName;
        // The search pattern also matches names such as "a.doors", so the ending is tested here.
        // Folders are passed over.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            (name.ends_with(L".door") || name.ends_with(L".door.new")))
            names.emplace_back(name);
    } while (FindNextFileW(search, &found));
    // The search is closed before anything is deleted, because its open handle would stand in the
    // way of removing the folder.
    FindClose(search);
    // Without a matching file the folder is left alone, even when it is empty.
    if (names.empty())
        return 0;
    StrictScope strict;
    int count = 0;
    for (const std::wstring& name : names) {
        if (DeleteChecked(folder + L"\\" + name, PathKind::File))
            ++count;
    }
    // Not counted, and a refusal is expected whenever other entries remain in the folder.
    DeleteChecked(folder, PathKind::Folder);
    return count;
}

}  // namespace nv
