// The kept installer's entry in Windows' list of installed apps: a per-user uninstall key whose
// command starts the kept installer with "--remove". The entry is a convenience: nothing reports
// its failures to the user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nv {

inline constexpr wchar_t kStandardUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norvale.Installer";

// The size Windows shows, in KiB: bytes / 1024 rounded down, and 4294967295 from 4 TiB on (never a
// wrapped value).
std::uint32_t EstimatedSizeKiB(std::uint64_t bytes);

// Where tests keep their scratch keys under HKEY_CURRENT_USER.
inline constexpr wchar_t kTestKeyPrefix[] = L"Software\\Norvale\\InstallerTests\\";

// A key below kTestKeyPrefix of at most 255 characters, each name below it neither empty, "." nor "..":
// the only keys a test hook may move the program's keys to.
bool IsTestKey(std::wstring_view key);

// The standard key or a test key: the only keys the removal deletes as a tree.
bool IsRemovableUninstallKey(std::wstring_view key);

// The subkey from the two test hooks: the uninstall-key hook when it names a test key; else none
// under a test root; else the standard key.
std::wstring UninstallKeyFromHooks(const std::wstring& keyHook, const std::wstring& rootHook);

// Windows build only from here on.

// The subkey under HKEY_CURRENT_USER (NV_INSTALLER_UNINSTALL_KEY, NV_INSTALLER_ROOT); empty when no
// entry is kept.
std::wstring UninstallKeyPath();

// Writes the entry's values for the kept program; "InstallDate" only when it is not there yet.
// True only when every value of this call was written.
bool WriteUninstallEntry(const std::wstring& subkey, const std::wstring& program, const std::string& version,
                         std::uint32_t sizeKiB);

// The bytes of the files under the folder; links (reparse points) are neither followed nor counted.
std::uint64_t FolderSize(const std::wstring& folder);

// The entry with the folder's size, under UninstallKeyPath (nothing when that is empty).
void WriteUninstallEntryForFolder(const std::wstring& folder, const std::wstring& program,
                                  const std::string& version);

}  // namespace nv
