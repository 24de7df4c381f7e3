/*
 * Keeps a JSON record of an installed product's files and their SHA-256 texts, one file for each
 * product code in a folder named after the current user's SID. Writing, reading and removing each
 * get the path from RecordFilePath, then let CheckRecordFolders judge the folders before the
 * record is opened, written or deleted. What is read back reaches the caller only through
 * RecordFromJson, which accepts a record whole or not at all. Functions that return text answer an
 * empty one for success; reading answers a code and puts the text in `reason`.
 */
#include "admin/file_record.h"

#include <windows.h>

#include <utility>

#include "admin/admin_paths.h"
#include "admin/folder_trust.h"
#include "corelink/current_user.h"
#include "foundation/file_handles.h"
#include "foundation/file_rules.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"

namespace nv {

namespace {

// One slot for the whole process, made at first use. It stays empty unless a test fills it.
std::function<std::string(const std::wstring&)>& ChainCheckForTests() {
    static std::function<std::string(const std::wstring&)> check;
    return check;
}

std::string CheckChain(const std::wstring& folder) {
    const auto& check = ChainCheckForTests();
    // An empty std::function counts as false, so the real walk up to the drive root is the
    // default.
    return check ? check(folder) : CheckFolderChain(folder);
}

std::wstring FingerprintsFolder(const Locations& locations) {
    return locations.programFiles + L"\\Fingerprints";
}

}  // namespace

// An empty function brings the real walk back. Whatever the check captures must live until it is
// replaced.
void SetRecordFolderChainCheckForTests(std::function<std::string(const std::wstring&)> check) {
    ChainCheckForTests() = std::move(check);
}

// The order of the Set calls is the order of the keys in the file, which the tests compare byte
// for byte.
Json RecordToJson(const InstalledFileRecord& record) {
    Json files = Json::MakeArray();
    for (const RecordedFile& file : record.files) {
        Json entry = Json::MakeObject();
        entry.Set("path", Json::FromText(WideToUtf8(file.path)));
        entry.Set("sha256", Json::FromText(file.sha256));
        files.Push(std::move(entry));
    }
    Json object = Json::MakeObject();
    object.Set("code", Json::FromText(record.code));
    object.Set("version", Json::FromText(record.version));
    object.Set("exe", Json::FromText(WideToUtf8(record.exe)));
    object.Set("files", std::move(files));
    return object;
}

// `parsed` may be null, which stands for a text that is not JSON.
bool RecordFromJson(const Json* parsed, const std::string& code, InstalledFileRecord& record) {
    // A text that is not an object leaves every field empty, and so is refused below.
    InstalledFileRecord read;
    // One bad path or digest spoils the whole record; the bad entry is not merely dropped.
    bool filesValid = true;
    if (parsed != nullptr && parsed->IsObject()) {
        read.code = parsed->GetString("code");
        read.version = parsed->GetString("version");
        read.exe = Utf8ToWide(parsed->GetString("exe"));
        if (const Json* files = parsed->Find("files"); files != nullptr && files->IsArray()) {
            for (const Json& item : files->items) {
                // Skipped elements do not count as files, so a list of nothing else ends up empty
                // and is refused.
                if (!item.IsObject())
                    continue;
                RecordedFile file{Utf8ToWide(item.GetString("path")), item.GetString("sha256")};
                filesValid = filesValid && IsSafeRecordedPath(file.path) && IsRecordedSha256(file.sha256);
                read.files.push_back(std::move(file));
            }
        }
    }
    // Comparing the codes ties the content to the file's name: a nv.desk.json that holds the code
    // nv.other is refused.
    if (read.code != code || read.version.empty() || !IsSafeRecordedPath(read.exe) || read.files.empty() ||
        !filesValid) {
        return false;
    }
    // The caller's record changes only here, after every test has passed.
    record = std::move(read);
    return true;
}

// An empty path means that there is no place for records. Without the SID test, an unknown user
// would get the Fingerprints folder itself.
std::wstring RecordFolderPath(const Locations& locations) {
    if (locations.programFiles.empty())
        return {};
    const std::string sid = CurrentUserSidText();
    if (sid.empty())
        return {};
    return FingerprintsFolder(locations) + L"\\" + Utf8ToWide(sid);
}

// The code becomes a file name, so it must pass IsRecordCode before it is joined: nv.desk gives
// nv.desk.json, while ".." or "a/b" gives an empty path.
std::wstring RecordFilePath(const Locations& locations, std::string_view code) {
    const std::wstring folder = RecordFolderPath(locations);
    if (folder.empty() || !IsRecordCode(code))
        return {};
    return folder + L"\\" + Utf8ToWide(code) + L".json";
}

// With `make` the absent folders are made; without it nothing is created. An absent folder then
// sets `missing` and still answers an empty text, so callers have to look at both.
std::string CheckRecordFolders(const Locations& locations, bool make, bool& missing) {
    missing = false;
    const std::wstring folder = RecordFolderPath(locations);
    if (folder.empty())
        return "The folder of the installed products' records is not known.";
    if (make) {
        ClearRefusalText();
        if (!SafeMakeFolders(locations.programFiles))
            return RefusalOr("Program Files\\Norvale could not be made.");
        // The parent is judged before anything is made in it, because whoever can change it could
        // swap the new folders.
        if (std::string refusal = CheckChain(locations.programFiles); !refusal.empty())
            return "Others than the administrators can change Program Files\\Norvale: " + refusal;
        // The outer folder comes first, as each call makes a single level. Folders that already
        // exist are skipped because MakeAdminOnlyFolder accepts only new ones; the check below
        // judges them.
        for (const std::wstring& path : {FingerprintsFolder(locations), folder}) {
            if (!IsExistingFolder(path)) {
                if (std::string refusal = MakeAdminOnlyFolder(path); !refusal.empty())
                    return refusal;
            }
        }
    } else if (!IsExistingFolder(folder)) {
        missing = true;
        return {};
    }
    // Runs in both modes and walks upwards, so it also covers a Fingerprints folder that was there
    // before.
    if (std::string refusal = CheckChain(folder); !refusal.empty())
        return "Others than the administrators can change the folder of the installed products' records: " +
               refusal;
    return {};
}

std::string WriteFilesRecord(const Locations& locations, const InstalledFileRecord& record) {
    // Found before any folder is made, so a code without a place leaves nothing behind on the
    // disk.
    const std::wstring path = RecordFilePath(locations, record.code);
    if (path.empty())
        return "The record of " + record.code + "'s files has no place.";
    bool missing = false;
    if (std::string refusal = CheckRecordFolders(locations, true, missing); !refusal.empty())
        return refusal;
    ClearRefusalText();
    if (!WriteFileAtomically(path, RecordToJson(record).Dump(0)))
        return RefusalOr("The record of " + record.code + "'s files could not be written.");
    return {};
}

// `reason` is filled only for kRecordUnusable. `record` is changed only for kRecordFound.
int ReadFilesRecord(const Locations& locations, const std::string& code, InstalledFileRecord& record,
                    std::string& reason) {
    reason.clear();
    const std::wstring path = RecordFilePath(locations, code);
    if (path.empty()) {
        reason = "the record of its files has no place.";
        return kRecordUnusable;
    }
    bool missing = false;
    if (std::string refusal = CheckRecordFolders(locations, false, missing); !refusal.empty()) {
        reason = std::move(refusal);
        return kRecordUnusable;
    }
    if (missing)
        return kRecordMissing;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Only these two errors prove that the file is absent. Any other goes on to the open
        // below, whose failure makes the record unusable instead of missing.
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return kRecordMissing;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return kRecordMissing;
    }

    // The size is judged before anything is read, so an oversized file costs nothing.
    ClearRefusalText();
    std::string bytes;
    // Sharing for reading only keeps writers out while the bytes are read.
    OwnedFileHandle file(SafeOpenFile(path, GENERIC_READ, FILE_SHARE_READ, OpenKind::OpenExisting));
    if (!file.Valid() || !ReadOpenFileWithin(file.Get(), kMaxRecordFileBytes, bytes)) {
        reason = RefusalOr("the record of its files could not be read.");
        return kRecordUnusable;
    }
    const std::optional<Json> parsed = Json::Parse(bytes);
    if (!RecordFromJson(parsed ? &*parsed : nullptr, code, record)) {
        reason = "the record of its files is damaged or another product's.";
        return kRecordUnusable;
    }
    return kRecordFound;
}

// Reports nothing: with no record, no place or a refused folder it leaves everything as it is.
void RemoveFilesRecord(const Locations& locations, std::string_view code) {
    const std::wstring path = RecordFilePath(locations, code);
    if (path.empty())
        return;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    bool missing = false;
    if (!CheckRecordFolders(locations, false, missing).empty() || missing)
        return;
    SafeDeleteFile(path);
    // Each goes only when nothing else is left in it.
    SafeRemoveFolder(RecordFolderPath(locations));
    // The order runs from the inside out, since each folder holds the one removed before it.
    SafeRemoveFolder(FingerprintsFolder(locations));
    SafeRemoveFolder(locations.programFiles);
}

}  // namespace nv
