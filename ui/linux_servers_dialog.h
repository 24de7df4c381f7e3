// The Linux servers dialog: one card that shows, by the model's Linux view, the list of servers
// with the actions for the selected one, the form that starts a job, the question whether an
// unknown server's host key is the user's, the steps of a running job, its result, and the
// password a running job asks. The application switches the pages and fills the texts; the card
// keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/canvas.h"
#include "ui/screen_model.h"

namespace nv::screens {

// The form's address and port as the texts name the server: the port is left out when it is empty
// or exactly "22".
std::wstring LinuxServerText(const ScreenModel& model);

// The template (one of the dialog's ASCII sentences) with every "{user}" replaced by the form's
// user, then every "{host}" by the server text; an inserted value is not searched again.
std::wstring FillUserAndHost(const ScreenModel& model, const std::wstring& server,
                             std::string_view templateText);

// What one page of the card says and which buttons it has (an empty label: no such button).
struct LinuxPage {
    std::wstring title;
    std::wstring text;
    std::wstring primary;
    std::wstring second;
    bool primaryDanger = false;
    bool primaryEnabled = true;
    bool titleIsError = false;
};

LinuxPage LinuxPageFor(const ScreenModel& model);

// The forms whose jobs may leave the sudo rule on the server (install, activate, data door; a
// removal takes the rule away) and the texts of their choice.
bool LinuxFormOffersSudoRule(const ScreenModel& model);
inline constexpr wchar_t kKeepSudoRuleLabel[] = L"Keep a sudo rule for the Norvale script on the server";
inline constexpr wchar_t kKeepSudoRuleNote[] =
    L"sudo then asks for the password only after an installer update; whoever logs in as this user may "
    L"run that script as root.";

// The label of action 46 for the selected row: "Update to <version>..." when the row offers a newer
// version, else "Install again...".
std::wstring LinuxUpdateLabel(const ScreenModel& model);

// Paints Dialog::LinuxServers over the dimmed page (the dialog host calls it). Windows build only.
void PaintLinuxServersDialog(Canvas& canvas, const ScreenModel& model);

// Hands the painter to the dialog host. Windows build only.
void InstallLinuxServersDialog();

}  // namespace nv::screens
