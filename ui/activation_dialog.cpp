/*
 * Supplies the wording and the height of the activation password card, apart from any painting.
 * The mode picks a whole set of title, text, fields and button words; a server name then rewrites
 * the start of the text. The height function takes the measured text heights from its caller, so
 * it needs no font code.
 */
#include "ui/activation_dialog.h"

#include <string_view>

namespace nv::screens {

namespace {

constexpr std::wstring_view kThisComputer = L"This computer";

}  // namespace

ActivationTexts ActivationTextsFor(ActivationMode mode, const std::wstring& server) {
    ActivationTexts t;
    switch (mode) {
        case ActivationMode::Activate:
            t = {L"Activate this core",
                 L"This core is locked: type its activation password to activate it.",
                 {{27, L"Activation password"}},
                 false,
                 L"Activate",
                 L"Activating the core..."};
            break;
        case ActivationMode::Change:
            t = {L"Change the activation password",
                 L"The core's keys are sealed again with the new password; nothing else changes. Type the "
                 L"password the core has now, then the new one twice.",
                 {{27, L"The activation password now"},
                  {28, L"New activation password"},
                  {29, L"Repeat the new one"}},
                 true,
                 L"Change",
                 L"Sealing the keys again..."};
            break;
        case ActivationMode::MoveToChip:
            t = {L"Move the keys to this computer's chip",
                 L"This computer's chip (its TPM) can hold the core's keys: then the core starts by itself "
                 L"after a restart or a reboot, and its activation password is not asked any more. Type the "
                 L"activation password to move them; they are not moved back.",
                 {{27, L"Activation password"}},
                 false,
                 L"Move the keys",
                 L"Moving the keys to the chip..."};
            break;
        // Choose has no case of its own: it lands here together with values outside the enum.
        default:
            t = {L"Choose the activation password",
                 L"This computer has no TPM chip to hold the core's keys: choose an activation password. It "
                 L"is asked at every start of the core and stored nowhere - if it is forgotten, the core's "
                 L"keys and sign-ins are made again.",
                 {{27, L"Activation password"}, {28, L"Repeat it"}},
                 true,
                 L"Choose and activate",
                 L"Activating the core..."};
            break;
    }
    if (!server.empty()) {
        // Only a text that begins with the exact words changes. "This computer has no TPM chip"
        // becomes "The server has no TPM chip", while "This core is locked" stays as it is and
        // just gets the prefix.
        if (t.text.size() >= kThisComputer.size() && t.text.starts_with(kThisComputer)) {
            t.text.replace(0, kThisComputer.size(), L"The server");
        }
        t.text = L"The core on the Linux server " + server + L". " + t.text;
    }
    return t;
}

// The 84 is the 66 units above the text and the 18 below it in PaintActivationDialog, and each
// field takes 74. The closing 72 puts the button row, 64 above the card's bottom, 8 units below
// the last content. Change these numbers together with the painter's.
double ActivationCardHeight(const ActivationTexts& texts, double h, double r, bool hasError, double e) {
    return h + 84 + 74.0 * static_cast<double>(texts.fields.size()) + (texts.ruleLine ? r + 12 : 0) +
           (hasError ? e + 12 : 0) + 72;
}

}  // namespace nv::screens
