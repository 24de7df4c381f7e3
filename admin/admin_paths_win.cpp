#include "admin/admin_paths.h"

#include <windows.h>
#include <knownfolders.h>

#include "admin/job_rules.h"
#include "foundation/file_handles.h"
#include "foundation/locations.h"
#include "foundation/path_compare.h"
#include "foundation/text.h"
#include "foundation/version.h"

namespace nv {

namespace {

constexpr DWORD kReadPiece = 16384;

}  // namespace

OwnedFileHandle OpenCheckedNoFollow(const std::wstring& path, unsigned long access, unsigned long share,
                                    PathKind kind) {
    OwnedFileHandle file(OpenNoFollow(path, access, share, OPEN_EXISTING, kind == PathKind::Folder));
    if (file.Valid() && !CheckOpenedHandle(file.Get(), path, kind))
        file.Reset();
    return file;
}

std::wstring LowerFullPath(const std::wstring& path) {
    if (IsUnusablePath(path))
        return {};
    DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::wstring full(needed, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return {};
    full.resize(length);
    return ToLowerWide(full);
}

bool IsInsideFolder(const std::wstring& path, const std::wstring& folder) {
    if (path.empty() || folder.empty() || path.find(L"..") != std::wstring::npos)
        return false;
    std::wstring lowerFolder = LowerFullPath(folder);
    std::wstring lowerPath = LowerFullPath(path);
    if (lowerFolder.empty() || lowerPath.empty())
        return false;
    if (lowerFolder.back() != L'\\')
        lowerFolder.push_back(L'\\');
    return lowerPath.size() > lowerFolder.size() && lowerPath.starts_with(lowerFolder);
}

bool IsSameFullPath(const std::wstring& a, const std::wstring& b) {
    std::wstring lower = LowerFullPath(a);
    return !lower.empty() && lower == LowerFullPath(b);
}

bool ReadWholeFileShared(const std::wstring& path, std::string& bytes) {
    if (IsUnusablePath(path))
        return false;
    OwnedFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        return false;
    bytes.clear();
    std::string piece(kReadPiece, '\0');
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.Get(), piece.data(), kReadPiece, &read, nullptr)) {
            // A part of a file is never taken for the file.
            bytes.clear();
            return false;
        }
        if (read == 0)
            return true;
        bytes.append(piece.data(), read);
    }
}

bool ReadOpenFileWithin(FileHandle file, std::size_t limit, std::string& bytes) {
    bytes.clear();
    LARGE_INTEGER size{};
    LARGE_INTEGER start{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > limit ||
        !SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return false;
    std::string read;
    std::string piece(kReadPiece, '\0');
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, piece.data(), kReadPiece, &got, nullptr))
            return false;
        if (got == 0)
            break;
        if (read.size() + got > limit)
            return false;
        read.append(piece.data(), got);
    }
    bytes = std::move(read);
    return true;
}

std::wstring JsonMemberWide(const Json& object, std::string_view name) {
    const Json* member = object.Find(name);
    if (member == nullptr || !member->IsString())
        return {};
    return Utf8ToWide(member->text);
}

bool IsProgramFilesProductFolder(const std::wstring& folder, const std::string& code,
                                 const std::wstring& programFiles) {
    // A code that names the records folder or another product's temporary folder never names a
    // product's own folder.
    if (programFiles.empty() || !IsProductCode(code) || IsReservedProductFolderName(code))
        return false;
    // Spelt as the program spells it, letter case aside: a relative folder, forward slashes, "." or
    // ".." parts, a trailing dot or blank, a missing drive all resolve to the same folder here, yet
    // whatever is built from them later (a service's command line, above all) is read by others,
    // who resolve them their own way.
    return ToLowerWide(folder) == ToLowerWide(programFiles + L"\\" + Utf8ToWide(code));
}

bool IsStandardDataRoot(const std::wstring& programData) {
    std::wstring known = KnownFolderPath(FOLDERID_ProgramData);
    if (known.empty())
        return false;
    return ToLowerWide(known + L"\\Norvale") == ToLowerWide(programData);
}

}  // namespace nv
