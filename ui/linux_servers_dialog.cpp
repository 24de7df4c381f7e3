/*
 * Turns the model of the Linux servers dialog into words: title, text, button labels and flags for
 * the page in view, without painting or changing the model. LinuxPageFor picks the page by
 * linuxView and, for the form, the progress and the result, also by linuxFormKind: 0 installs, 1
 * activates, 2 removes, 3 sets the data door. The server is named through LinuxServerText, and
 * sentences with placeholders go through FillUserAndHost before they reach the page.
 * LinuxFormOffersSudoRule reads the same two numbers, so renumbering them touches both.
 */
#include "ui/linux_servers_dialog.h"

namespace nv::screens {

namespace {

// This sentence holds placeholders and must pass through FillUserAndHost; the one after it has
// none and is only widened.
constexpr char kKeyLogsIn[] = "This computer's ssh key logs in to {user}@{host}: no password is needed.";
constexpr char kPasswordFirstTime[] =
    "The password is asked only the first time: the installer then puts this computer's own ssh key on the "
    "server and logs in with it from then on. This computer's key is set up once, and a sudo rule for the "
    "Norvale script if you choose it below. The password is used for this connection only and kept nowhere.";

// The templates are the program's own ASCII sentences.
std::wstring Widened(std::string_view ascii) {
    // Each char becomes one wchar_t without decoding, so a character outside ASCII in a template
    // would come out wrong.
    return std::wstring(ascii.begin(), ascii.end());
}

std::wstring ReplaceAll(std::wstring text, std::wstring_view key, const std::wstring& value) {
    std::size_t at = 0;
    while ((at = text.find(key, at)) != std::wstring::npos) {
        text.replace(at, key.size(), value);
        // Going on after the inserted value is what ends the loop when the value contains the key:
        // {user} put in for {user} would otherwise be found again at the same place. The key must
        // not be empty, since find would then match at each new position without end.
        at += value.size();
    }
    return text;
}

std::wstring KeyNote(const ScreenModel& model, const std::wstring& server) {
    // Used by the install, activate and data door forms. The removal form adds only the first of
    // the two sentences, as the second speaks of setting up a key and a sudo rule.
    return model.linuxKeyLogsIn ? FillUserAndHost(model, server, kKeyLogsIn) : Widened(kPasswordFirstTime);
}

}  // namespace

std::wstring LinuxServerText(const ScreenModel& model) {
    // The port is compared as text, not as a number: 2222 gives srv.example.com:2222, and 022
    // would be shown as typed.
    if (model.serverPort.empty() || model.serverPort == L"22") {
        return model.serverHost;
    }
    return model.serverHost + L":" + model.serverPort;
}

std::wstring FillUserAndHost(const ScreenModel& model, const std::wstring& server,
                             std::string_view templateText) {
    // The inner call runs first, so the host pass searches a text that already holds the user.
    return ReplaceAll(ReplaceAll(Widened(templateText), L"{user}", model.serverUser), L"{host}", server);
}

std::wstring LinuxUpdateLabel(const ScreenModel& model) {
    const std::int32_t selected = SelectedIndex(model.linuxSelected, model.linuxRows.size());
    // A negative index means no usable selection, so it is tested before the row is read. With
    // seven rows, 6 reads the last row's version and 7 falls through to the other label.
    if (selected >= 0 && !model.linuxRows[static_cast<std::size_t>(selected)].newerVersion.empty()) {
        return L"Update to " + model.linuxRows[static_cast<std::size_t>(selected)].newerVersion + L"...";
    }
    return L"Install again...";
}

bool LinuxFormOffersSudoRule(const ScreenModel& model) {
    return model.linuxView == 1 && model.linuxFormKind != 2;
}

LinuxPage LinuxPageFor(const ScreenModel& model) {
    const std::wstring server = LinuxServerText(model);
    const std::wstring back = model.linuxFormBack ? L"Back" : L"Cancel";
    LinuxPage page;
    switch (model.linuxView) {
        case 0:
            page.title = L"Linux servers";
            page.text =
                L"The cores this installer put on Linux servers. It logs in with ssh: the password the first "
                L"time only, then with this computer's own key, which it puts on the server. This computer's "
                L"key is set up once, and a sudo rule for the Norvale script if you choose it. The password "
                L"is "
                L"kept nowhere.";
            page.primary = L"Add a server...";
            page.second = L"Close";
            break;
        case 1:
            page.second = back;
            switch (model.linuxFormKind) {
                case 1:
                    page.title = L"Activate the core on " + server;
                    page.text =
                        L"After a reboot the core waits for its activation password. The installer logs in "
                        L"with ssh and asks you for it. " +
                        KeyNote(model, server);
                    page.primary = L"Connect";
                    break;
                case 2:
                    page.title = L"Remove the core from " + server;
                    page.text =
                        L"The service, the nv-core command and the program are removed. Its keys, sign-ins "
                        L"and data stay on the server unless you tick below.";
                    // The sentences are appended in a fixed order: the form's note if there is
                    // one, the removal of the key, then the key login. When the key does not log
                    // in, nothing is said of a password.
                    if (!model.linuxFormNote.empty()) {
                        page.text += L" " + model.linuxFormNote;
                    }
                    page.text += L" This computer's ssh key is taken off the server too.";
                    if (model.linuxKeyLogsIn) {
                        page.text += L" " + FillUserAndHost(model, server, kKeyLogsIn);
                    }
                    page.primary = L"Remove";
                    page.primaryDanger = true;
                    break;
                case 3:
                    page.title = L"Data door on " + server;
                    page.text =
                        L"The installer logs in with ssh and sets how your other cores reach the core there. "
                        L"The core must run and be activated. " +
                        KeyNote(model, server);
                    page.primary = L"Set";
                    break;
                // Kind 0 lands here, and so would a number without a case of its own.
                default:
                    page.title = L"Install the core on a Linux server";
                    page.text =
                        L"Type the server's address and an account that may use sudo (or root). The "
                        L"installer "
                        L"logs in with ssh, installs the core as a service and asks you to choose its "
                        L"activation password. " +
                        KeyNote(model, server);
                    page.primary = L"Install";
                    // With no Linux core version in the model there is nothing to install, so the
                    // button keeps its label but is disabled.
                    page.primaryEnabled = !model.linuxCoreVersion.empty();
                    break;
            }
            break;
        case 2:
            // The text says that nothing has been sent yet, so this page has to come before any
            // password goes to the server.
            page.title = L"Is this your server?";
            page.text =
                L"This is the first connection to " + server +
                L". Its identity, the fingerprint of its ssh key, is below: compare it with what your "
                L"server's provider shows (or with ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub on the "
                L"server). The installer remembers it and refuses the server if it ever changes. Nothing "
                L"has been sent yet.";
            page.primary = L"Yes, it is mine";
            page.second = L"No";
            break;
        case 3:
            // The brackets make the server follow whichever phrase is chosen; without them + would
            // bind to the last phrase alone. That last phrase also catches unlisted kinds, so a
            // new kind needs its own branch here.
            page.title = (model.linuxFormKind == 0   ? L"Installing on "
                          : model.linuxFormKind == 1 ? L"Activating on "
                          : model.linuxFormKind == 3 ? L"Setting the data door on "
                                                     : L"Removing from ") +
                         server;
            page.second = L"Cancel";
            break;
        case 4:
            page.text = model.linuxResultText;
            page.primary = L"Close";
            // Success leaves `second` empty and so has the one button; a failure adds Back.
            if (model.linuxResultOk) {
                page.title = model.linuxFormKind == 0   ? L"The core is on " + server
                             : model.linuxFormKind == 2 ? std::wstring(L"Removed")
                                                        : std::wstring(L"Done");
            } else {
                page.title = L"It did not work";
                page.titleIsError = true;
                page.second = L"Back";
            }
            break;
        case 5:
            page.title = FillUserAndHost(model, server, "The password of {user}") + L" on " + server;
            // The branch for kind 2 with the sudo rule must stand before the plain kind 2, which
            // would otherwise take both. Kind 1 is a refused key; what is left is the first login.
            // The sentence is filled after the choice, so a branch may use either placeholder or
            // both.
            page.text = FillUserAndHost(
                model, server,
                model.linuxPasswordKind == 1 ? "The server did not take this computer's ssh key (it was "
                                               "taken off there, or the server was "
                                               "set up again). Type the password of {user} once: the "
                                               "installer puts the key back and goes "
                                               "on. The password is kept nowhere."
                : model.linuxPasswordKind == 2 && model.linuxKeepSudoRule
                    ? "This computer's key logged in, and sudo on {host} asks for the password of {user} to "
                      "become root. It is used for this connection only and kept nowhere. The installer then "
                      "sets up a sudo rule for its own script, so it is asked again only after an installer "
                      "update; root, or a user whose sudo needs no password, is asked nothing."
                : model.linuxPasswordKind == 2
                    ? "This computer's key logged in, and sudo on {host} asks for the password of {user} to "
                      "become root. It is used for this connection only and kept nowhere, so it is asked "
                      "again next time (no sudo rule was chosen); root, or a user whose sudo needs no "
                      "password, is asked nothing."
                    : "Type the password of {user} on {host}. It is asked only "
                      "this time: the installer puts this "
                      "computer's own ssh key on the server and logs in with it "
                      "from then on. The password is kept "
                      "nowhere.");
            page.primary = L"Continue";
            page.second = L"Cancel";
            break;
        // An unlisted view yields an empty page: no title, no text and, with empty labels, no
        // buttons.
        default:
            break;
    }
    return page;
}

}  // namespace nv::screens
