// The kept installer: the one copy of the program that stays on the computer, in the user's
// products folder, with its version file, release record, Start-menu and Desktop links and the
// start-with-Windows value. Other copies (a download, a staged update) hand over to it or become it.
// Everything here is the current user's: the user's folders and HKEY_CURRENT_USER.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "admin/signed_start.h"
#include "foundation/locations.h"
#include "foundation/product.h"
#include "foundation/result.h"

namespace nv {

// The installer's program file name (kept in the folder of kInstallerCode, and inside a release's
// package unless its record names another) and the version file beside the kept program.
inline constexpr char kInstallerProgramName[] = "Norvale.Installer.exe";
inline constexpr wchar_t kKeptVersionFileName[] = L"installer.version";
// The start-with-Windows value's name under the Run key.
inline constexpr wchar_t kRunValueName[] = L"Norvale";
inline constexpr wchar_t kStandardRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// How much of the version file counts.
inline constexpr std::size_t kKeptVersionLimit = 256;

struct KeptPaths {
    std::wstring exe;            // products\installer\Norvale.Installer.exe
    std::wstring versionFile;    // products\installer\installer.version
    std::wstring startMenuLink;  // startMenu\Norvale.lnk; empty without a Start-menu folder
    std::wstring desktopLink;    // desktop\Norvale.lnk; empty without a desktop folder
};

struct KeepChoices {
    bool desktopShortcut = true;   // make the Desktop link
    bool startWithWindows = true;  // write the Run value
};

// Writes the Run value (a non-empty text) or deletes it (an empty text); true on success.
using RunValueSetter = std::function<bool(const std::wstring& data)>;

// Where the kept copy lives for these folders (plain joins; exe and versionFile are empty only
// while the products folder is).
KeptPaths GetKeptPaths(const Locations& locations);

// The text before the last backslash or forward slash; empty without one.
std::wstring ParentFolder(const std::wstring& path);
// The text after the last backslash or forward slash; the whole path without one.
std::wstring LastPathPart(const std::wstring& path);

// The version file's bytes as a version: its first kKeptVersionLimit bytes, without trailing line
// feeds, carriage returns and spaces (anything else, leading blanks too, stays).
std::string KeptVersionFromBytes(std::string_view bytes);

// The start-with-Windows value for a kept program: its path in double quotes, then " --tray".
std::wstring RunValueData(const std::wstring& exe);

// The Run key's subkey: the test hook's value when it names a test key (IsTestKey), else the
// standard one.
std::wstring RunKeyFromHook(const std::wstring& hook);

// Windows build only from here on.

// The full path (GetFullPathNameW, or the text as given when that fails or is too long) with
// forward slashes turned into backslashes and every character lowered.
std::wstring NormalizeFullPath(const std::wstring& path);
// Two non-empty paths naming the same file as NormalizeFullPath writes them.
bool IsSamePath(const std::wstring& a, const std::wstring& b);

// The kept version; empty when the kept program is missing or its version file cannot be read.
std::string ReadKeptVersion(const KeptPaths& paths);
// Replaces the version file with exactly the version's bytes (no line end).
bool WriteKeptVersion(const KeptPaths& paths, const std::string& version);

// The start-with-Windows value under HKEY_CURRENT_USER (NV_INSTALLER_RUN_KEY moves it for tests).
bool HasRunValue();
bool SetRunValue(const std::wstring& data);

// Writes the Start-menu link to the kept program (its folder made first); failures are not reported.
void MakeKeptShortcut(const KeptPaths& paths);

// Puts the running program at the kept place with its version file, release record, links and Run
// value (through `setter`, which may be empty). `runningProgram` is the running program's path,
// only compared; the kept copy is written from `running`, the program's held file, and nothing is
// kept unless it is held and the copy hashes to it. Only ok and message are set: "Already kept."
// when the running program is the kept one, "Kept on this computer." when kept.
Result KeepInstaller(const Locations& locations, const std::wstring& runningProgram,
                     const HeldProgram& running, const std::string& version, const KeepChoices& choices,
                     const RunValueSetter& setter);

// Starts the kept program with the arguments, handing on its release record when the kept version
// is `version` or newer and the record checks; as administrator only a verified copy starts. With
// `ownCopy` (the program that just kept itself) it starts only while it is that program's copy
// (StartOwnCopy).
StartResult StartKeptInstaller(const KeptPaths& paths, const std::string& version,
                               const std::wstring& arguments, const HeldProgram* ownCopy = nullptr);

}  // namespace nv
