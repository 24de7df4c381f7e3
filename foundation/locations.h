// Where the installation lives (the eight folders every subsystem takes by value), the one gate
// through which the program reads the NV_* variables that tests use to redirect folders, keys and
// registry places, and the few facts of this computer and process the flows name (the program's
// own file, the computer's name).
#pragma once

#include <string>
#include <string_view>

struct _GUID;

namespace nv {

struct Locations {
    std::wstring products;      // installed desktop products and the kept installer
    std::wstring desktop;       // the user's desktop
    std::wstring startMenu;     // the program's folder among the user's Start-menu programs
    std::wstring installer;     // state.json, installer.log, session.bin, job files
    std::wstring programFiles;  // machine-wide service products
    std::wstring programData;   // machine-wide data
    std::wstring roaming;       // the program's folder in the roaming application data
    std::wstring local;         // the program's folder in the local application data

    // products + "\" + code (empty while `products` is empty).
    std::wstring ProductFolder(std::string_view code) const;
    // programFiles + "\" + code (empty while `programFiles` is empty).
    std::wstring ServiceFolder(std::string_view code) const;
    // programData + "\workstation.id", the core's workstation id (empty while `programData` is empty).
    std::wstring WorkstationIdFile() const;
};

// The path of a known folder of the current user; empty when Windows gives none.
std::wstring KnownFolderPath(const _GUID& id);

// The eight folders laid out under a test root R (R used as given).
Locations LocationsUnderRoot(const std::wstring& root);

// Fills the folders from NV_INSTALLER_ROOT (1 to 259 characters) or else from the known folders
// of Windows; `create` also makes them. Never fails: an unknown folder stays empty.
Locations ResolveLocations(bool create);

// An environment variable of 1 to 1023 characters; unset, empty or longer reads as empty.
// Windows build only.
std::wstring ReadEnvironmentVariable(std::wstring_view name);
// Whether the variable exists at all (an empty value counts as present). Windows build only.
bool HasEnvironmentVariable(std::wstring_view name);

// The running program's own file; empty when Windows gives none or a longer one than a path holds
// here (519 characters). Windows build only.
std::wstring OwnProgramPath();
// This computer's name (GetComputerNameW) in UTF-8; empty when Windows gives none. Windows build
// only.
std::string ComputerName();

// The value of one test-hook variable, or empty: when test hooks are off for the process, when
// the process is elevated and the trusted test-hook mutex does not exist, or when the value is
// not 1 to 1023 characters long.
std::wstring ReadTestHook(std::wstring_view name);

// True while "Global\Norvale.Installer.TestHooks" exists and is owned by the Administrators
// group or the local system account. The program opens that mutex and never creates it.
bool HasTrustedTestHookMutex();
// The same test on a mutex of any name (the tests use names of their own).
bool HasTrustedMutexNamed(const std::wstring& name);
// The owner test of both, on an open kernel object's handle (a HANDLE): the Administrators group
// or the local system account owns it. Windows build only.
bool IsOwnedByAdministratorsOrSystem(void* object);
// ReadTestHook with the gate's mutex named by the caller (the tests use names of their own).
std::wstring ReadTestHookGuardedBy(std::wstring_view name, const std::wstring& mutexName);

// Turns the test hooks off for the rest of the process (the elevated job runner's first step).
void TurnTestHooksOff();
bool TestHooksOff();
// Tests only: nothing in the program turns the hooks back on.
void SetTestHooksOffForTests(bool off);

}  // namespace nv
