/*
 * Copies the running installer into the person's products folder, leaves links, a version file, a
 * release record and a Run value that point to the copy, and later starts that copy. GetKeptPaths
 * works out the places from the known folders, and the other functions take them from it.
 * KeepInstaller stops at the first of its checks or copy steps that fails, and writes the version,
 * record, links and Run value once the program is in place. StartKeptInstaller reads version and
 * record back to decide what goes with the start.
 */
#include <windows.h>

#include <cwctype>
#include <optional>

#include "admin/release_file.h"
#include "foundation/path_compare.h"
#include "foundation/file_rules.h"
#include "foundation/registry_key_win.h"
#include "foundation/safe_file.h"
#include "foundation/shortcut.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "products/step_seam.h"
#include "products/keep.h"

namespace nv {

namespace {

constexpr wchar_t kStartMenuLinkText[] = L"Norvale: install, update and start the Norvale programs";
constexpr wchar_t kDesktopLinkText[] = L"Norvale";

// An empty folder gives an empty path, not a name at the root of a drive, so callers test the
// result for empty to learn that Windows named no such folder.
std::wstring Join(const std::wstring& folder, const wchar_t* name) {
    return folder.empty() ? std::wstring() : folder + L"\\" + name;
}

std::wstring RunKey() {
    return RunKeyFromHook(ReadTestHook(L"NV_INSTALLER_RUN_KEY"));
}

}  // namespace

KeptPaths GetKeptPaths(const Locations& locations) {
    KeptPaths paths;
    const std::wstring folder = locations.ProductFolder(kInstallerCode);
    paths.exe = Join(folder, Utf8ToWide(kInstallerProgramName).c_str());
    paths.versionFile = Join(folder, kKeptVersionFileName);
    paths.startMenuLink = Join(locations.startMenu, L"Norvale.lnk");
    paths.desktopLink = Join(locations.desktop, L"Norvale.lnk");
    return paths;
}

// Makes paths comparable as text: relative parts and ".." are resolved, slashes become backslashes
// and letters become lower case. The file need not exist.
std::wstring NormalizeFullPath(const std::wstring& path) {
    wchar_t buffer[520] = {};
    const DWORD n = path.empty() ? 0 : GetFullPathNameW(path.c_str(), 520, buffer, nullptr);
    // On success n is the length without the end mark; when the buffer is too small it is the size
    // needed, so 520 or more means nothing usable was written. The path is then compared as it was
    // given.
    std::wstring full = n > 0 && n < 520 ? std::wstring(buffer, n) : path;
    for (wchar_t& c : full) {
        c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
    }
    return full;
}

// An empty path equals nothing, not even another empty one, so an unknown place never counts as
// the kept one.
bool IsSamePath(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && !b.empty() && NormalizeFullPath(a) == NormalizeFullPath(b);
}

std::string ReadKeptVersion(const KeptPaths& paths) {
    // A version file without its program is no kept copy.
    if (paths.exe.empty() || GetFileAttributesW(paths.exe.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return {};
    }
    HANDLE file = CreateFileW(paths.versionFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    char bytes[kKeptVersionLimit] = {};
    DWORD read = 0;
    // One read of at most kKeptVersionLimit bytes; whatever follows in a longer file is ignored.
    const BOOL ok = ReadFile(file, bytes, sizeof(bytes), &read, nullptr);
    CloseHandle(file);
    return ok ? KeptVersionFromBytes(std::string_view(bytes, read)) : std::string();
}

bool WriteKeptVersion(const KeptPaths& paths, const std::string& version) {
    return !paths.versionFile.empty() && WriteFileAtomically(paths.versionFile, version);
}

bool HasRunValue() {
    RegistryKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RunKey().c_str(), 0, KEY_QUERY_VALUE, key.Out()) != ERROR_SUCCESS) {
        return false;
    }
    // Asks only whether the value exists; its type and text are not looked at.
    return RegQueryValueExW(key.Get(), kRunValueName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool SetRunValue(const std::wstring& data) {
    RegistryKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, RunKey().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, key.Out(), nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // Empty data means "do not start with Windows": the value is deleted, and one that was not
    // there counts as done.
    if (data.empty()) {
        const LSTATUS deleted = RegDeleteValueW(key.Get(), kRunValueName);
        return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
    }
    // The registry wants bytes, with the end mark included: 10 characters give (10 + 1) * 2 = 22.
    const DWORD size = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.Get(), kRunValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          size) == ERROR_SUCCESS;
}

void MakeKeptShortcut(const KeptPaths& paths) {
    if (paths.startMenuLink.empty()) {
        return;
    }
    if (const std::wstring folder = ParentOfPath(paths.startMenuLink).value_or(L""); !folder.empty()) {
        SafeMakeFolders(folder);
    }
    WriteShortcut(paths.startMenuLink, paths.exe, ParentOfPath(paths.exe).value_or(L""), paths.exe,
                  kStartMenuLinkText);
}

Result KeepInstaller(const Locations& locations, const std::wstring& runningProgram,
                     const HeldProgram& running, const std::string& version, const KeepChoices& choices,
                     const RunValueSetter& setter) {
    const KeptPaths paths = GetKeptPaths(locations);
    Result result;
    if (paths.exe.empty() || locations.products.empty()) {
        result.message = "Windows did not say where this person's programs go.";
        return result;
    }
    // Must come before any writing: the running program would otherwise be copied over its own
    // file. Links, version and Run value are left as they are too.
    if (IsSamePath(runningProgram, paths.exe)) {
        result.ok = true;
        result.message = "Already kept.";
        return result;
    }
    const std::wstring folder = ParentOfPath(paths.exe).value_or(L"");
    if (!folder.empty()) {
        SafeMakeFolders(folder);
    }
    // The copy is written beside its final name, so a failed copy leaves the earlier kept program
    // whole.
    const std::wstring fresh = paths.exe + L".new";
    auto reach = [](std::string_view step) { ReachStep(kKeepSteps.operation, step); };
    // From the held file, never from its path: whoever owns the folder the program was started from
    // may have put another program there meanwhile.
    if (std::string failed =
            running.CopyTo(fresh, true, "The installer could not be copied to " + WideToUtf8(folder) + ".");
        !failed.empty()) {
        result.message = std::move(failed);
        return result;
    }
    if (!IsStrictMode()) {
        // The kept copy carries no mark of a download.
        DeleteFileW((fresh + L":Zone.Identifier").c_str());
    }
    reach("copied");
    // Clears any older refusal first, so that the text RefusalOr picks up below belongs to this
    // move.
    ClearRefusalText();
    if (!SafeMove(fresh, paths.exe, true)) {
        result.message = RefusalOr(
            "The installer could not be put in place (is another copy of it running?). Nothing was changed.");
        SafeDeleteFile(fresh);
        return result;
    }
    reach("in-place");
    WriteKeptVersion(paths, version);
    reach("version-written");
    // A kept copy never keeps the record of another version.
    if (const std::optional<Product> own = OwnSignedEntry(); own && own->version == version) {
        WriteReleaseFile(paths.exe, *own);
    } else {
        SafeDeleteFile(paths.exe + L".release");
    }
    reach("record-written");
    MakeKeptShortcut(paths);
    if (choices.desktopShortcut && !paths.desktopLink.empty()) {
        WriteShortcut(paths.desktopLink, paths.exe, folder, paths.exe, kDesktopLinkText);
    }
    reach("links-made");
    // Without a setter the Run value stays untouched. With one, an empty text asks for its
    // removal, as SetRunValue understands it.
    if (setter) {
        setter(choices.startWithWindows ? RunValueData(paths.exe) : std::wstring());
    }
    reach("run-value-set");
    result.ok = true;
    result.message = "Kept on this computer.";
    return result;
}

StartResult StartKeptInstaller(const KeptPaths& paths, const std::string& version,
                               const std::wstring& arguments, const HeldProgram* ownCopy) {
    const std::string kept = ReadKeptVersion(paths);
    std::optional<Product> record;
    if (Product entry;
        !kept.empty() && CompareVersions(kept, version) >= 0 && ReadReleaseFile(paths.exe, kept, entry)) {
        record = entry;
    }
    if (ownCopy != nullptr)
        return StartOwnCopy(*ownCopy, paths.exe, arguments, record, StartOptions{});
    return StartInstallerCopy(paths.exe, arguments, record, StartOptions{});
}

}  // namespace nv
