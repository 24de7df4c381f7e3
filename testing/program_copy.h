#pragma once
// One end-to-end test's computer: a fresh test root, the installer folder's files the test writes
// (manifest.json, state.json) and reads back (installer.log, state.json), and the program it starts
// there through the window driver: the build's own, the build's program with the tests' key stores
// (Wine keeps no key of its own), or a copy of that one beside its release file signed with the
// tests' key, as a release leaves it.

#include <string>
#include <string_view>

#include "foundation/state.h"
#include "testing/temp_folder.h"
#include "testing/window_driver.h"

namespace nv::test {

// The installer's folder below a test root.
inline constexpr wchar_t kInstallerFolder[] = L"Roaming\\Norvale\\Installer";

// The build's program with the tests' key stores: the whole program, its keys kept in the file that
// ProgramStart::keyFile names.
std::wstring SoftKeysProgram();

// Copies the program to `path` (its folder made) and writes beside it the release file of the
// installer's entry of that version, signed with the tests' key. As administrator (every Wine
// process is) the program starts its elevated, askpass and finishing copies only from a copy whose
// signed entry it knows. False when a step failed.
bool CopySignedProgram(const std::wstring& program, const std::wstring& path,
                       const std::string& version = "1.0.17");

// The core as a service product's install records it ("brenvik.core", "Brenvik Core" 3.1.0 of the
// production channel), its service under the name.
InstalledProduct CoreRecord(const std::wstring& serviceName);

// A folder of its own for a test's core service inside the core's folder in this computer's
// Program Files\Norvale (name + "\"), made at once and removed at the end: the administrator step
// acts on a service whose name the build does not know only while its program lies in its code's
// own folder there. Declare it after the service's name and before its ServiceCleanup.
class CoreServiceFolder {
public:
    explicit CoreServiceFolder(const std::wstring& serviceName);
    ~CoreServiceFolder();
    CoreServiceFolder(const CoreServiceFolder&) = delete;
    CoreServiceFolder& operator=(const CoreServiceFolder&) = delete;
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

// The core's service as a service product's install leaves it: the stand-in service program copied
// to folder\core.exe and registered, stopped, under the name. The service manager's error, empty
// when it worked.
std::string RegisterCoreService(const std::wstring& name, const std::wstring& folder);

// Waits for the sign-in form, types the e-mail and the password and presses "Sign in". False when a
// step did not happen (a wait that ran out has failed the test already).
bool SubmitSignIn(ProgramWindow& program, std::wstring_view email, std::wstring_view password);

class ProgramCopy {
public:
    // root\Roaming\Norvale\Installer\<name>.
    std::wstring InstallerPath(std::wstring_view name) const;
    // A file of the installer folder; empty when it is missing.
    std::string InstallerFile(std::wstring_view name) const;
    std::string Log() const { return InstallerFile(L"installer.log"); }
    // manifest.json, which replaces the API's product list; the installer folder is made when missing.
    bool WriteManifest(const std::string& json) const;
    bool SaveState(const InstallerState& state) const;
    InstallerState LoadState() const;

    // From now on the build's program with the tests' key stores is started, its keys in root\keys.
    void UseSoftKeysProgram();
    // From now on a signed copy (CopySignedProgram) of the program with the tests' key stores at
    // root\<relative> is started, its keys in root\keys. False when the copy failed.
    bool CopySoftKeysProgram(const std::wstring& relative, const std::string& version = "1.0.17");
    // The program started: the build's NorvaleInstaller.exe unless another was chosen.
    std::wstring Program() const;

    // The program's start on the root, with the API's address when one is given and the arguments.
    ProgramStart Start(std::string_view api = {}, const std::wstring& arguments = L"") const;

    TempFolder root;

private:
    std::wstring program_;
    bool softKeys_ = false;
};

}  // namespace nv::test
