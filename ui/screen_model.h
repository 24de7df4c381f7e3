// The screens model: the one record every screen and dialog of a window paints from. The
// application writes it on the window thread and asks for a repaint; the painters only read it;
// the window writes back the animation time, the texts of the bound text fields, the focused field
// and the removal screen's scroll offset. Workers never touch it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nv {

// The screen painted. Any value outside the table paints the products screen (PaintedScreen).
enum class Screen : std::int32_t {
    SignIn = 0,
    Products = 1,
    Keep = 2,
    AdminStep = 3,
    Removal = 4,
};

// What the sign-in card shows.
enum class SignInMode : std::int32_t {
    Password = 0,  // e-mail and password fields
    Code = 1,      // the sign-in code field
    Message = 2,   // a title and a text only, while a request runs
};

namespace screens {

// The dialog painted over the screen.
enum class Dialog : std::int32_t {
    None = 0,
    UpdateInstaller = 1,
    RemoveProduct = 2,
    LeaveWhileBusy = 3,
    MissingComponent = 4,
    ActivationPassword = 5,
    LinuxServers = 6,
    CoreName = 7,
    OlderVersions = 8,
    ConfirmOlderVersion = 9,
    NotStarted = 10,
    OpenPage = 11,
    DataDoor = 12,
    CoreSignIn = 13,
};

// Mode of the activation password dialog, also handed to the administrator-step window.
enum class ActivationMode : std::int32_t {
    Choose = 0,      // two fields: the new password and its repetition
    Activate = 1,    // one field: the password
    Change = 2,      // three fields: the current password, the new one and its repetition
    MoveToChip = 3,  // one field: the password
};

}  // namespace screens

// One product row of the products screen, built by the application for each product of the list.
struct RowView {
    std::wstring name;
    std::wstring description;       // second line: kind, size and needs
    std::wstring installedVersion;  // empty shows an em dash
    std::wstring availableVersion;  // empty shows an em dash
    std::wstring stateText;
    // Colour of the state pill: 0 neutral, 1 good, 2 update, 3 warning, 4 error, 5 running (with a
    // dot), 6 stopped (with a dot); other values draw no pill (HasStatePill).
    std::int32_t stateKind = 0;
    bool updateAvailable = false;  // the available version is drawn bold and bright
    bool isService = false;        // "Stop" instead of "Close", "Data door..." offered
    bool canPrimary = false;
    bool canUninstall = false;
    bool canStart = false;
    bool canStop = false;
    bool canDoor = false;
    std::wstring actionText = L"Install";  // label of the primary action
    std::wstring keyText;                  // core only: key protection pill; empty hides the panel
    std::wstring keyNote;
    std::int32_t keyKind = 0;  // 1 good, 2 update colour, 3 warning, 4 error, other neutral
    bool canActivate = false;
    bool canChoosePassword = false;
    bool canChangePassword = false;
    bool canMoveToChip = false;
    bool isCore = false;    // offers "Linux server..."
    bool hasOlder = false;  // offers "Older version..."
    bool canSignCoreIn = false;
};

// One Linux server of the Linux servers list.
struct LinuxServerRow {
    std::wstring title;  // user, host and port as the list shows them
    std::wstring stateText;
    std::int32_t stateKind = 0;  // 1 and 5 good, 2 update colour, 3 warning, other neutral
    std::wstring detail;
    std::wstring newerVersion;  // a newer core release for that server; empty when none
};

// One release of the older versions list.
struct VersionRow {
    std::wstring version;
    std::wstring note;  // date or remark
};

// One line of the removal lists.
struct RemovalItem {
    std::wstring name;
    std::wstring detail;  // not empty: an info mark, and the detail on hover
    bool running = false;
};

// One step of a Linux job or of the removal.
struct ProgressStep {
    enum Status : std::int32_t { Waiting = 0, Running = 1, Done = 2 };
    std::wstring text;
    std::int32_t status = Waiting;
};

// The record itself. Members are assigned directly; there are no other operations.
struct ScreenModel {
    Screen screen = Screen::SignIn;
    SignInMode signInMode = SignInMode::Password;
    screens::Dialog dialog = screens::Dialog::None;
    // Animations on; when off the backdrop, glows and accent lines hold a fixed phase and the
    // window's timer repaints only while busy.
    bool animate = true;
    double time = 0;  // seconds since the program started; the window writes it before every paint
    std::wstring version = L"0.1.0";  // the application sets its own version at start

    // Keep screen.
    bool keepDesktopShortcut = true;
    bool keepStartWithWindows = true;
    bool keptCopyOlder = false;
    std::wstring keptCopyVersion;

    // Sign-in screen (email, password and signInCode are the texts of fields 5, 6 and 7).
    std::wstring email;
    std::wstring password;
    std::wstring signInCode;
    std::wstring errorText;  // error line of the sign-in card and of the keep card
    std::wstring messageTitle;
    std::wstring messageText;
    bool showPassword = false;
    std::int32_t focusField = 0;  // id of the text field with the keyboard focus; 0 none

    // Products screen.
    std::vector<RowView> rows;
    std::int32_t selectedRow = -1;  // outside rows means none (SelectedIndex)
    bool prereleaseChosen = false;
    std::wstring accountText;
    bool signedIn = false;  // someone is signed in here: "Sign out" is offered
    std::wstring statusText;
    // The status of a task that failed, shown in the danger tone while statusText still says it;
    // any later status replaces it without having to clear this.
    std::wstring failedStatusText;
    bool busy = false;     // a task runs: row actions off, progress in the footer, timer repaints
    double progress = -1;  // 0 to 1; below 0 unknown
    std::wstring progressText;

    // Dialogs.
    std::wstring dialogSubject;
    std::wstring dialogText;
    std::wstring dialogLink;
    bool dialogRepair = false;
    std::wstring dialogError;
    screens::ActivationMode activationMode = screens::ActivationMode::Choose;
    bool dialogBusy = false;
    std::wstring activationServer;    // empty for this computer's core
    std::wstring coreName;            // field 39
    std::wstring linuxCoreName;       // field 40
    std::wstring doorPort = L"5801";  // field 41
    std::wstring doorAnnounced;       // field 42
    bool doorLocalOnly = false;
    bool doorBusy = false;
    std::wstring doorStatus;
    std::wstring doorButton = L"OK";
    std::wstring doorSubject;
    std::wstring doorSummary;  // empty shows the default summary

    // Linux servers dialog.
    std::int32_t linuxView = 0;      // 0 list, 1 form, 2 host-key question, 3 progress, 4 result, 5 password
    std::int32_t linuxFormKind = 0;  // 0 install, 1 activate, 2 remove, 3 data door
    std::vector<LinuxServerRow> linuxRows;
    std::int32_t linuxSelected = -1;
    std::wstring serverHost;          // field 34
    std::wstring serverPort = L"22";  // field 35
    std::wstring serverUser;          // field 36
    bool linuxDeleteData = false;
    bool linuxKeepSudoRule = false;  // the job may leave a sudo rule for the installer's script
    bool linuxFormBack = false;
    std::wstring linuxFormNote;
    std::wstring linuxCoreVersion;  // empty: the list has no Linux core, Install is off
    std::wstring hostKeyText;
    std::vector<ProgressStep> linuxSteps;
    std::wstring linuxProgressText;
    double linuxProgress = -1;
    bool linuxResultOk = false;
    std::wstring linuxResultText;
    bool linuxKeyLogsIn = false;
    std::int32_t linuxPasswordKind = 0;  // 0 first login, 1 login again (key refused), 2 sudo

    // Older versions dialogs.
    std::vector<VersionRow> versionRows;
    std::int32_t versionSelected = -1;
    bool versionsLoading = false;
    std::wstring versionFloor;
    std::wstring versionServer;  // empty for this computer
    std::wstring olderProduct;
    std::wstring olderVersion;
    std::wstring olderInstalled;

    // Core sign-in dialog.
    std::int32_t coreSignInPhase = 0;  // 0 asking, 1 waiting, 2 may be tried again, 3 final
    bool coreSignOut = false;
    bool coreSignInOk = false;
    std::wstring coreSignInSubject;
    std::wstring coreSignInText;
    std::int32_t coreSignInSeconds = 0;
    std::int32_t coreSignInLimit = 60;

    // Removal screen.
    std::int32_t removalState = 0;  // 0 confirm, 1 running, 2 done, 3 stopped
    std::vector<RemovalItem> removalItems;
    std::vector<RemovalItem> removalDataItems;
    std::wstring removalDataNote;
    bool removalDeleteData = false;
    double removalScroll = 0;  // logical units; the window changes it, the painter clamps it
    std::wstring removalError;
    std::vector<ProgressStep> removalSteps;
    std::vector<std::wstring> removalNotes;
};

// The screen a model value paints: values outside the table paint the products screen.
inline Screen PaintedScreen(Screen screen) {
    auto value = static_cast<std::int32_t>(screen);
    return value >= 0 && value <= 4 ? screen : Screen::Products;
}

// A selection index as the painters read it: -1 unless it names an entry of a list of `count`.
inline std::int32_t SelectedIndex(std::int32_t selected, std::size_t count) {
    return selected >= 0 && static_cast<std::size_t>(selected) < count ? selected : -1;
}

// A row's state pill is drawn only for the kinds 0 to 6.
inline bool HasStatePill(const RowView& row) {
    return row.stateKind >= 0 && row.stateKind <= 6;
}

}  // namespace nv
