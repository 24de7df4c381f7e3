// Press ids: the plain integers the painters give to the regions they draw and the window hands
// to the application when one is clicked (or when a key stands for it). Text-field ids name the
// EDIT controls of the text fields; they never fire presses.
#pragma once

#include <cstdint>
#include <optional>

namespace nv {

struct PressId {
    static constexpr std::int32_t None = 0;           // no region: never registered, a miss of HitTest
    static constexpr std::int32_t SignIn = 1;         // "Sign in" / "Continue"; Enter on sign-in
    static constexpr std::int32_t ShowPassword = 2;   // button inside field 6
    static constexpr std::int32_t Close = 3;          // the X at the top right; Esc without dialog
    static constexpr std::int32_t Minimise = 4;       // products screen
    static constexpr std::int32_t EmailField = 5;     // text field
    static constexpr std::int32_t PasswordField = 6;  // text field
    static constexpr std::int32_t CodeField = 7;      // text field: sign-in code
    static constexpr std::int32_t SpareField = 8;     // text field that no screen draws
    static constexpr std::int32_t Primary = 9;        // the selected row's primary action
    static constexpr std::int32_t Uninstall = 10;
    static constexpr std::int32_t Start = 11;
    static constexpr std::int32_t Stop = 12;  // "Stop" / "Close"
    static constexpr std::int32_t Refresh = 13;
    static constexpr std::int32_t ChannelProduction = 14;
    static constexpr std::int32_t ChannelPrerelease = 15;
    static constexpr std::int32_t SignOut = 16;
    static constexpr std::int32_t DialogPrimary = 17;  // also the removal screen's "Close" when done
    static constexpr std::int32_t DialogSecond = 18;   // cancel or second button; Esc in a dialog
    static constexpr std::int32_t DialogLink = 19;     // page link of dialog 4
    static constexpr std::int32_t Keep = 20;           // "Keep on this computer" / "Update and keep"
    static constexpr std::int32_t RunOnce = 21;
    static constexpr std::int32_t KeepShortcut = 22;   // toggle
    static constexpr std::int32_t KeepAutostart = 23;  // toggle
    static constexpr std::int32_t DataDoor = 24;       // products screen, service rows
    static constexpr std::int32_t StartOver = 25;      // code form: back to e-mail and password
    static constexpr std::int32_t SecretField1 = 27;   // activation dialog
    static constexpr std::int32_t SecretField2 = 28;
    static constexpr std::int32_t SecretField3 = 29;
    static constexpr std::int32_t Activate = 30;
    static constexpr std::int32_t ChangePassword = 31;
    static constexpr std::int32_t ChoosePassword = 32;
    static constexpr std::int32_t MoveToChip = 33;
    static constexpr std::int32_t ServerHostField = 34;
    static constexpr std::int32_t ServerPortField = 35;
    static constexpr std::int32_t ServerUserField = 36;
    static constexpr std::int32_t ServerPasswordField = 37;  // secret: ssh or sudo password
    static constexpr std::int32_t SpareField2 = 38;          // text field that no screen draws
    static constexpr std::int32_t CoreNameField = 39;
    static constexpr std::int32_t LinuxCoreNameField = 40;
    static constexpr std::int32_t DoorPortField = 41;
    static constexpr std::int32_t DoorAnnouncedField = 42;
    static constexpr std::int32_t LinuxServer = 43;  // products screen, core row
    static constexpr std::int32_t LinuxActivate = 45;
    static constexpr std::int32_t LinuxUpdate = 46;  // "Update to <version>..." / "Install again..."
    static constexpr std::int32_t LinuxRemove = 47;
    static constexpr std::int32_t LinuxForget = 48;
    static constexpr std::int32_t LinuxKeepSudoRule = 49;  // toggle of the install, activate, door forms
    static constexpr std::int32_t LinuxDeleteData = 51;    // toggle of the remove form
    static constexpr std::int32_t RemoveEverything = 52;   // products footer
    static constexpr std::int32_t RemovalDeleteData = 53;  // toggle row of the removal screen
    static constexpr std::int32_t RemovalStart = 54;       // "Remove everything..." / "Try again"
    static constexpr std::int32_t OlderVersion = 55;
    static constexpr std::int32_t LinuxOlderVersion = 56;
    static constexpr std::int32_t InstallOlder = 57;  // dialog 9
    static constexpr std::int32_t ChangeDoor = 58;    // dialog 7
    static constexpr std::int32_t DoorLocalOnly = 59;
    static constexpr std::int32_t DoorAnyComputer = 60;
    static constexpr std::int32_t LinuxDataDoor = 61;
    static constexpr std::int32_t SignCoreIn = 62;
    static constexpr std::int32_t LinuxSignCoreIn = 63;
    static constexpr std::int32_t LinuxSignCoreOut = 64;
    static constexpr std::int32_t StatusNote = 66;         // hover over a status line that does not fit
    static constexpr std::int32_t DialogPage = 67;         // the whole page under an open dialog
    static constexpr std::int32_t LinuxRowBase = 70;       // + i: Linux server row i
    static constexpr std::int32_t VersionRowBase = 90;     // + i: older version row i
    static constexpr std::int32_t ProductRowBase = 100;    // + i: product row i
    static constexpr std::int32_t RemovalItemBase = 1000;  // + i: "WHAT GOES" item with a detail
    static constexpr std::int32_t RemovalDataBase = 1100;  // + i: "DELETED FOR GOOD" item
};

// The ids of the bound and secret EDIT controls.
constexpr bool IsTextFieldId(std::int32_t id) {
    return (id >= 5 && id <= 8) || (id >= 27 && id <= 29) || (id >= 34 && id <= 42);
}

// The fields whose text never enters the screens model (read straight from the control).
constexpr bool IsSecretFieldId(std::int32_t id) {
    return (id >= 27 && id <= 29) || id == 37;
}

// The toggles that Tab stops at, which Space then presses: the keep screen's two, the Linux
// form's two and the removal screen's data row.
constexpr bool IsTabToggleId(std::int32_t id) {
    return id == PressId::KeepShortcut || id == PressId::KeepAutostart || id == PressId::LinuxKeepSudoRule ||
           id == PressId::LinuxDeleteData || id == PressId::RemovalDeleteData;
}

// Ids 1 to 99 show a hand cursor, except the two hover-only regions.
constexpr bool ShowsHandCursor(std::int32_t id) {
    return id >= 1 && id <= 99 && id != PressId::StatusNote && id != PressId::DialogPage;
}

namespace press_detail {
constexpr std::optional<std::int32_t> IndexIn(std::int32_t id, std::int32_t base, std::int32_t end) {
    if (id >= base && id < end) {
        return id - base;
    }
    return std::nullopt;
}
}  // namespace press_detail

// The row index a row id stands for, within the id range of its list (each list's range ends
// where the next list's begins); nothing for another id.
constexpr std::optional<std::int32_t> LinuxRowIndex(std::int32_t id) {
    return press_detail::IndexIn(id, PressId::LinuxRowBase, PressId::VersionRowBase);
}
constexpr std::optional<std::int32_t> VersionRowIndex(std::int32_t id) {
    return press_detail::IndexIn(id, PressId::VersionRowBase, PressId::ProductRowBase);
}
constexpr std::optional<std::int32_t> ProductRowIndex(std::int32_t id) {
    return press_detail::IndexIn(id, PressId::ProductRowBase, PressId::RemovalItemBase);
}
constexpr std::optional<std::int32_t> RemovalItemIndex(std::int32_t id) {
    return press_detail::IndexIn(id, PressId::RemovalItemBase, PressId::RemovalDataBase);
}
constexpr std::optional<std::int32_t> RemovalDataIndex(std::int32_t id) {
    return press_detail::IndexIn(id, PressId::RemovalDataBase, PressId::RemovalDataBase + 100);
}

// Regions that only show notes on hover or catch clicks; their presses are ignored.
constexpr bool IsHoverOnlyId(std::int32_t id) {
    return id == PressId::StatusNote || id == PressId::DialogPage || RemovalItemIndex(id).has_value() ||
           RemovalDataIndex(id).has_value();
}

}  // namespace nv
