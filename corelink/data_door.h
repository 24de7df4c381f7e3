// The core's data door: the checks that turn a DoorSetting into the door record the core takes,
// the form and the core's report as settings, the file core-door.json that keeps the last setting
// this computer's core took, and the two jobs that read and set the running core's door.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corelink/core_attach.h"
#include "corelink/core_name.h"
#include "corelink/frames.h"
#include "foundation/door_setting.h"

namespace nv {

// ---- the setting and its checks

// The first fault of the setting (empty when good); `door` is then what to send: the trimmed bind
// and the announced addresses in host:port form, each once.
std::string CheckDoorSetting(const DoorSetting& setting, CoreDoor& door);
bool IsDoorSettingValid(const DoorSetting& setting);

// The dialog's fields as a setting (port text and announced text in UTF-8); the answer is the
// first fault of the port or of CheckDoorSetting.
std::string DoorSettingFromFormText(std::string_view portText, bool thisComputerOnly,
                                    std::string_view announcedText, DoorSetting& setting);
// The same from the dialog's UTF-16 fields. Windows build only.
std::string ParseDoorPort(const std::wstring& portText, DoorSetting& setting);
std::string DoorSettingFromForm(const std::wstring& portText, bool thisComputerOnly,
                                const std::wstring& announcedText, DoorSetting& setting);

// A door the core reported, with its addresses joined by ", ", normalised.
DoorSetting DoorSettingFromCore(const CoreDoor& door);

// ---- core-door.json

// The file's text: {"port", "bind", "announced"} indented by two, with a final line feed.
std::string DoorSettingFileText(const DoorSetting& setting);
// Reads the file's text into the setting (normalised). False, and the setting untouched, when it
// is not a JSON object. `rewrite` tells whether the file should be written again: a value changed
// by reading, or an old "firewall"/"firewallPort" member.
bool ReadDoorSettingText(std::string_view text, DoorSetting& setting, bool& rewrite);
// The file itself, replaced atomically. Windows build only.
bool SaveDoorSetting(const std::wstring& path, const DoorSetting& setting);
// True when the file was read; rewrites it when ReadDoorSettingText asks. Windows build only.
bool LoadDoorSetting(const std::wstring& path, DoorSetting& setting);

// ---- the jobs

// The outcome of a door job: a CoreJobOutcome kind, a message, and the door the core reported or
// took (port 0 when none).
struct DoorOutcome {
    std::int32_t kind = kJobNotRunning;
    std::string message;
    std::int32_t port = 0;
    std::string bind;
    std::vector<std::string> advertised;
};

// Connects and attaches for a door job; true when the core takes door settings. Otherwise the
// outcome says why (locked, not let in, older core, or the channel's failure).
bool AttachForDoor(CoreConnection& channel, std::string_view eMail, const ChannelOptions& options,
                   const CoreJobEnvironment& env, AttachAnswer& answer, DoorOutcome& outcome);

// The running core's door.
DoorOutcome ReadCoreDoor(std::string_view eMail, const ChannelOptions& options,
                         const CoreJobEnvironment& env);
// Checks the setting (a bad one opens no connection) and sends it.
DoorOutcome SetCoreDoor(std::string_view eMail, const DoorSetting& setting, const ChannelOptions& options,
                        const CoreJobEnvironment& env);

// The sentence the user sees for an outcome.
std::string DoorOutcomeText(const DoorOutcome& outcome);

}  // namespace nv
