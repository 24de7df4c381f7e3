/*
 * Turns the open dialog and the model's free-text fields into the wording and button choice of the
 * generic card, and picks the note line of the administrator-step page. Both functions only read
 * their arguments, so the painters can call them on every frame. The meaning of dialogText depends
 * on the dialog: a version, an extra sentence, a component's name or the whole message.
 */
#include "ui/dialogs.h"

#include "ui/widgets.h"

namespace nv::screens {

std::optional<GenericDialog> GenericDialogFor(const ScreenModel& model) {
    GenericDialog d;
    switch (model.dialog) {
        case Dialog::UpdateInstaller:
            // The braces fill GenericDialog by position: title, text, link, linkPressable,
            // primary, primaryStyle, second. Several neighbours are strings, so a swapped pair
            // would still compile.
            d = {L"Update the installer",
                 L"Version " + model.dialogText + L" of the installer is available (this is " +
                     model.version + L"). Update now?",
                 L"",
                 false,
                 L"Update",
                 ButtonPrimary,
                 L"Not now"};
            break;
        case Dialog::RemoveProduct:
            d = {L"Remove the product",
                 L"Remove " + model.dialogSubject + L" from this computer? Its own data is kept.",
                 L"",
                 false,
                 L"Remove",
                 ButtonDanger,
                 L"Cancel"};
            // The space is added here, so dialogText comes without one, and an empty dialogText
            // leaves no trailing space.
            if (!model.dialogText.empty()) {
                d.text += L" " + model.dialogText;
            }
            break;
        case Dialog::LeaveWhileBusy:
            d = {L"Leave the installer",
                 L"Something is being installed. Leave anyway?",
                 L"",
                 false,
                 L"Leave",
                 ButtonDanger,
                 L"Stay"};
            break;
        case Dialog::MissingComponent:
            d = {
                L"Needs " + model.dialogText,
                model.dialogSubject +
                    L" needs a component that is not on this computer. Get it from its publisher, then press "
                    L"Refresh:",
                model.dialogLink,
                true,
                L"Open the page",
                ButtonPrimary,
                L"Close"};
            break;
        case Dialog::NotStarted:
            // dialogRepair changes the label alone; style and position stay, so whoever handles
            // the press must look at the model too.
            d = {model.dialogSubject + L" was not started", model.dialogText, L"",     false,
                 model.dialogRepair ? L"Repair" : L"OK",    ButtonPrimary,    L"Close"};
            break;
        case Dialog::OpenPage:
            d = {L"Open this page in your browser",
                 model.dialogText,
                 model.dialogLink,
                 false,
                 L"Copy",
                 ButtonPrimary,
                 L"Close"};
            break;
        // Covers None, the dialogs with painters of their own and unknown values; a new generic
        // dialog needs a case above.
        default:
            return std::nullopt;
    }
    return d;
}

std::wstring AdminStepNote(Dialog dialog) {
    // One dialog has its own note; any other value, None included, gets the password note.
    if (dialog == Dialog::ConfirmOlderVersion) {
        return L"The installer's administrator step: only Install here puts the older version in place.";
    }
    return L"The installer's administrator step: the password goes from this window to the core, and nowhere "
           L"else.";
}

}  // namespace nv::screens
