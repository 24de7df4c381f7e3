/*
 * Puts a test's installer files in place and builds the ProgramStart that launches the program
 * against them. InstallerPath, the file methods and Start all resolve against the one root, so
 * what a test writes is what the started program finds there. The choice of program is shared
 * state: UseSoftKeysProgram and CopySoftKeysProgram set it, Program and Start read it, so it has
 * to be made before Start.
 */
#include "testing/program_copy.h"

#include <windows.h>
#include <knownfolders.h>

#include "admin/release_file.h"
#include "foundation/file_handles.h"
#include "foundation/locations.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "products/service_control.h"
#include "testing/release_signer.h"
#include "testing/test_service.h"
#include "ui/press_ids.h"

namespace nv::test {

std::wstring SoftKeysProgram() {
    return BuiltProgram(L"testing\\nv-installer-soft-keys.exe");
}

bool CopySignedProgram(const std::wstring& program, const std::wstring& path, const std::string& version) {
    // The copy comes before the entry because SignedInstallerEntry hashes the file at `path`. The
    // path needs a backslash: without one rfind gives npos and the whole path is taken as the
    // folder.
    return SafeMakeFolders(path.substr(0, path.rfind(L'\\'))) && SafeCopyFile(program, path, true) &&
           WriteReleaseFile(path, SignedInstallerEntry(path, version));
}

InstalledProduct CoreRecord(const std::wstring& serviceName) {
    InstalledProduct record;
    record.code = "brenvik.core";
    record.name = "Brenvik Core";
    record.version = "3.1.0";
    record.channel = "production";
    record.type = "service";
    record.serviceName = WideToUtf8(serviceName);
    return record;
}

CoreServiceFolder::CoreServiceFolder(const std::wstring& serviceName)
    : path_(KnownFolderPath(FOLDERID_ProgramFiles) + L"\\Norvale\\brenvik.core\\" + serviceName) {
    SafeMakeFolders(path_);
}

// Tries up to 50 times with 100 ms between, so about five seconds of waiting, and ends at once
// when the folder is already gone.
CoreServiceFolder::~CoreServiceFolder() {
    // Its program may take a moment to let go after its service ended.
    for (int i = 0; i < 50 && IsExistingFolder(path_) && !SafeRemoveTree(path_); ++i)
        Sleep(100);
}

std::string RegisterCoreService(const std::wstring& name, const std::wstring& folder) {
    const std::wstring program = folder + L"\\core.exe";
    // FALSE lets the copy replace a core.exe left in the folder.
    if (!CopyFileW(TestServiceProgram().c_str(), program.c_str(), FALSE)) {
        return "the stand-in service program was not copied";
    }
    ServiceDefinition definition;
    definition.name = name;
    definition.displayName = L"Norvale Core " + name;
    // The quotes keep a path with a space, such as one under Program Files, together as one
    // program name.
    definition.commandLine = L"\"" + program + L"\"";
    return RealServiceControl().Register(definition);
}

bool SubmitSignIn(ProgramWindow& program, std::wstring_view email, std::wstring_view password) {
    // Typing starts only once the form shows, and the first step that fails skips the rest.
    return program.WaitFor(
               [](const Json& v) { return ViewNumber(v, "screen") == 0 && ViewNumber(v, "signInMode") == 0; },
               "the sign-in form") &&
           program.Type(PressId::EmailField, email) && program.Type(PressId::PasswordField, password) &&
           program.Press(PressId::SignIn);
}

std::wstring ProgramCopy::InstallerPath(std::wstring_view name) const {
    return root.Join(std::wstring(kInstallerFolder) + L"\\" + std::wstring(name));
}

std::string ProgramCopy::InstallerFile(std::wstring_view name) const {
    // A missing file and an empty one look the same to the caller.
    return root.ReadFile(std::wstring(kInstallerFolder) + L"\\" + std::wstring(name)).value_or("");
}

bool ProgramCopy::WriteManifest(const std::string& json) const {
    return root.MakeFolder(kInstallerFolder) &&
           root.WriteFile(std::wstring(kInstallerFolder) + L"\\manifest.json", json);
}

bool ProgramCopy::SaveState(const InstallerState& state) const {
    // The nv:: is needed: inside the class the plain name finds this member, which hides the free
    // function.
    return root.MakeFolder(kInstallerFolder) && nv::SaveState(InstallerPath(L"state.json"), state);
}

InstallerState ProgramCopy::LoadState() const {
    return nv::LoadState(InstallerPath(L"state.json"));
}

void ProgramCopy::UseSoftKeysProgram() {
    program_ = SoftKeysProgram();
    softKeys_ = true;
}

bool ProgramCopy::CopySoftKeysProgram(const std::wstring& relative, const std::string& version) {
    // Set before the copy, so Program() names this path even when the copy fails.
    program_ = root.Join(relative);
    softKeys_ = true;
    return CopySignedProgram(SoftKeysProgram(), program_, version);
}

std::wstring ProgramCopy::Program() const {
    return program_.empty() ? InstallerProgram() : program_;
}

ProgramStart ProgramCopy::Start(std::string_view api, const std::wstring& arguments) const {
    ProgramStart start;
    start.program = Program();
    start.root = root.Path();
    start.api = Utf8ToWide(api);
    // An empty key file goes with the build's own program.
    start.keyFile = softKeys_ ? root.Join(L"keys") : std::wstring();
    start.arguments = arguments;
    return start;
}

}  // namespace nv::test
