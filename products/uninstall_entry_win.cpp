/*
 * Registers the kept program under HKEY_CURRENT_USER so that Windows can list it and start its
 * removal. WriteUninstallEntryForFolder chooses the subkey, measures the folder, turns the bytes
 * into KiB and passes everything to WriteUninstallEntry, whose result it drops. An empty subkey
 * means no entry and ends that path before the folder is walked.
 */
#include <windows.h>

#include "foundation/locations.h"
#include "foundation/registry_key_win.h"
#include "foundation/text.h"
#include "products/keep.h"
#include "products/uninstall_entry.h"

namespace nv {

namespace {

bool SetText(HKEY key, const wchar_t* name, const std::wstring& text) {
    // REG_SZ data is counted in bytes with its terminating null: "Norvale" has 7 characters, so 16
    // bytes are written.
    const DWORD size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), size) ==
           ERROR_SUCCESS;
}

bool SetNumber(HKEY key, const wchar_t* name, DWORD number) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number)) ==
           ERROR_SUCCESS;
}

}  // namespace

std::wstring UninstallKeyPath() {
    return UninstallKeyFromHooks(ReadTestHook(L"NV_INSTALLER_UNINSTALL_KEY"),
                                 ReadTestHook(L"NV_INSTALLER_ROOT"));
}

bool WriteUninstallEntry(const std::wstring& subkey, const std::wstring& program, const std::string& version,
                         std::uint32_t sizeKiB) {
    if (subkey.empty() || program.empty()) {
        return false;
    }
    RegistryKey key;
    // An existing key is opened with its values intact, so a rewrite still finds the earlier
    // InstallDate. That check needs KEY_QUERY_VALUE: without it the query would fail and each call
    // would replace the date.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, key.Out(), nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // Every value is written even when an earlier one failed.
    bool all = true;
    all &= SetText(key.Get(), L"DisplayName", L"Norvale Installer");
    all &= SetText(key.Get(), L"DisplayVersion", Utf8ToWide(version));
    all &= SetText(key.Get(), L"Publisher", L"Norvale");
    all &= SetText(key.Get(), L"DisplayIcon", program + L",0");
    all &= SetText(key.Get(), L"InstallLocation", ParentFolder(program));
    // The quotes keep a path with spaces in one piece; the switch stays outside them.
    all &= SetText(key.Get(), L"UninstallString", L"\"" + program + L"\" --remove");
    all &= SetNumber(key.Get(), L"NoModify", 1);
    all &= SetNumber(key.Get(), L"NoRepair", 1);
    all &= SetNumber(key.Get(), L"EstimatedSize", sizeKiB);
    // The first install date stays.
    if (RegQueryValueExW(key.Get(), L"InstallDate", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        wchar_t date[16] = {};
        // Zero padding fixes the width at eight digits: 31 January 2024 gives 20240131.
        swprintf(date, 16, L"%04u%02u%02u", unsigned{now.wYear}, unsigned{now.wMonth}, unsigned{now.wDay});
        all &= SetText(key.Get(), L"InstallDate", date);
    }
    return all;
}

// Adds up file sizes depth first. A folder that cannot be listed counts as 0, so the total may be
// too small but the call never reports an error.
std::uint64_t FolderSize(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return 0;
    }
    std::uint64_t total = 0;
    do {
        const std::wstring name = found.cFileName;
        // Entering "." would recurse without end. The continue still reaches FindNextFileW,
        // because that is the loop's condition.
        if (name == L"." || name == L"..") {
            continue;
        }
        // A junction or symbolic link may lead anywhere, even back up: it is neither followed nor counted.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            continue;
        }
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            total += FolderSize(folder + L"\\" + name);
        } else {
            // The high half is widened before the shift, since a 32-bit value cannot be shifted by
            // 32. High 1 and low 5 give 4294967301.
            total += (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return total;
}

void WriteUninstallEntryForFolder(const std::wstring& folder, const std::wstring& program,
                                  const std::string& version) {
    const std::wstring subkey = UninstallKeyPath();
    if (subkey.empty()) {
        return;
    }
    WriteUninstallEntry(subkey, program, version, EstimatedSizeKiB(FolderSize(folder)));
}

}  // namespace nv
