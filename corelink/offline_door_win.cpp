#include "corelink/offline_door.h"

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/file_handles.h"
#include "foundation/file_rules.h"

namespace nv {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the entry without following a link, checks the handle as the kind asked and marks it for
// deletion on close. A folder that is not empty stays.
bool DeleteChecked(const std::wstring& path, PathKind kind) {
    ClearRefusalText();
    OwnedFileHandle h(OpenNoFollow(path, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, kShareAll,
                                   OPEN_EXISTING, kind == PathKind::Folder));
    if (!h.Valid() || !CheckOpenedHandle(h.Get(), path, kind))
        return false;
    return DeleteOnClose(h.Get(), false);
}

}  // namespace

int RemoveDoorFiles(const Locations& locations) {
    if (locations.local.empty())
        return 0;
    const std::wstring folder = locations.local + L"\\offline";
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((folder + L"\\*.door").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.emplace_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    if (names.empty())
        return 0;
    StrictScope strict;
    int count = 0;
    for (const std::wstring& name : names) {
        if (DeleteChecked(folder + L"\\" + name, PathKind::File))
            ++count;
    }
    DeleteChecked(folder, PathKind::Folder);
    return count;
}

}  // namespace nv
