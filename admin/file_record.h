#pragma once
// Records of installed files. Archive products live in the user's own folder, where the user (and
// any program of the user) can change them. So that a later start as administrator can tell whether
// an installed product is still what its signed download installed, an install run as
// administrator keeps the SHA-256 of every file it unpacked in a record under Program Files\Norvale
// that only the administrators can change: "Fingerprints\<user's SID>\<code>.json".

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "foundation/locations.h"

namespace nv {

struct RecordedFile {
    std::wstring path;   // relative to the product folder, backslash-separated
    std::string sha256;  // 64 lower-case hexadecimal digits
};

struct InstalledFileRecord {
    std::string code;
    std::string version;
    std::wstring exe;  // the product's program, relative to the product folder
    std::vector<RecordedFile> files;
};

inline constexpr std::size_t kMaxRecordFileBytes = 16u * 1024 * 1024;
inline constexpr std::size_t kMaxRecordedPathUnits = 1000;

// ReadFilesRecord's answers.
inline constexpr int kRecordFound = 0;
inline constexpr int kRecordMissing = 1;
inline constexpr int kRecordUnusable = 2;

// 1 to 1000 units, no leading backslash, no ":" or "/", and every part between backslashes
// non-empty and neither "." nor "..".
bool IsSafeRecordedPath(std::wstring_view path);
// Ends (letters A to Z taken as lower case) in one of the suffixes of files Windows runs or that
// steer what it loads: ".exe", ".dll", ".sys", ..., ".runtimeconfig.dev.json".
bool IsExecutableKind(std::wstring_view name);
// A product code that may name a record file: 1 to 100 bytes of letters, digits, ".", "_" and "-",
// not "." and not "..".
bool IsRecordCode(std::string_view code);
// Exactly 64 characters of 0-9 and a-f.
bool IsRecordedSha256(std::string_view text);
// The path with the letters A to Z in lower case (how recorded paths are compared).
std::wstring LowerAsciiPath(std::wstring_view path);

// The record file's JSON object: "code", "version", "exe", "files" [{"path", "sha256"}].
Json RecordToJson(const InstalledFileRecord& record);
// Takes a record file's parsed text (nothing when it did not parse) and the code asked for; true
// with `record` filled when it is whole and that product's.
bool RecordFromJson(const Json* parsed, const std::string& code, InstalledFileRecord& record);

// The user's record folder: programFiles + "\Fingerprints\" + the user's SID; empty when the
// program-files folder is unknown or the SID cannot be read.
std::wstring RecordFolderPath(const Locations& locations);
// The record folder + "\" + code + ".json"; empty when there is no folder or the code is refused.
std::wstring RecordFilePath(const Locations& locations, std::string_view code);

// With make: makes the folders (Program Files\Norvale with its parents, then the administrators-
// only "Fingerprints" and user folders) and checks their chain. Without: only checks, and sets
// `missing` (answering empty) when the user's record folder is not there. Empty when fit.
std::string CheckRecordFolders(const Locations& locations, bool make, bool& missing);

// Empty on success, else the user text.
std::string WriteFilesRecord(const Locations& locations, const InstalledFileRecord& record);
// kRecordFound with `record` filled; kRecordMissing; kRecordUnusable with `reason` set (a lower-case
// clause that follows "<product> cannot be checked: ").
int ReadFilesRecord(const Locations& locations, const std::string& code, InstalledFileRecord& record,
                    std::string& reason);
// Deletes the product's record, then the record folders and Program Files\Norvale when they are
// empty. Never reports; a record folder others can change is left as it is.
void RemoveFilesRecord(const Locations& locations, std::string_view code);

// Tests only: replaces the ownership and access walk of the record folders (under Wine every folder
// belongs to the Linux user, so none passes the real one). Empty restores CheckFolderChain.
void SetRecordFolderChainCheckForTests(std::function<std::string(const std::wstring&)> check);

}  // namespace nv
