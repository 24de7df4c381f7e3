/*
 * Checks, stores and sends the data door setting. DoorSetting keeps the announced addresses as one
 * text, for the form and the settings file, while CoreDoor keeps them as a list, and
 * CheckDoorSetting is the way from the first to the second. Reading and setting the door both go
 * through AttachForDoor, which lets a job continue only with an unlocked, attached core that knows
 * the setting. Both jobs then disconnect, whether or not that worked.
 */
#include "corelink/data_door.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "foundation/json.h"

namespace nv {
namespace {

constexpr const char* kDoorLockedText = "The core is locked: it takes this setting once it is activated.";
constexpr const char* kDoorOlderText =
    "This core is older and does not take this setting: update it, then set it.";
constexpr const char* kDoorSetText = "The data door is set.";
constexpr const char* kThisComputerOnly = "127.0.0.1";

DoorOutcome Outcome(std::int32_t kind, std::string message) {
    DoorOutcome outcome;
    outcome.kind = kind;
    outcome.message = std::move(message);
    return outcome;
}

}  // namespace

std::string CheckDoorSetting(const DoorSetting& setting, CoreDoor& door) {
    // Reset first and filled only after the last check, so a refused setting leaves a default door
    // and not half of one.
    door = CoreDoor{};
    if (setting.port < 1 || setting.port > 65535)
        return kPortRangeText;
    const std::string bind = TrimBlanks(setting.bind);
    // An empty bind stands for any computer.
    if (!bind.empty() && bind != kThisComputerOnly)
        return "The data door allows this computer only or any computer.";
    const std::vector<std::string> addresses = SplitAnnouncedList(setting.announced);
    if (bind == kThisComputerOnly && !addresses.empty())
        return "An announced address is for a data door any computer may reach: choose Any computer, or "
               "leave "
               "the address out.";
    // Counted before the loop below merges addresses with the same normal form, so two spellings
    // of one address take two of the 8 places.
    if (addresses.size() > kMaxAdvertised)
        return "Announce at most 8 addresses.";
    std::vector<std::string> normal;
    for (const std::string& address : addresses) {
        std::string form;
        if (std::string error = NormaliseAnnouncedAddress(address, setting.port, form); !error.empty())
            return error;
        // Compared in normal form, so different spellings of one address are announced once, in
        // the order first given.
        if (std::find(normal.begin(), normal.end(), form) == normal.end())
            normal.push_back(std::move(form));
    }
    door.port = setting.port;
    door.bindAddress = bind;
    door.advertised = std::move(normal);
    return {};
}

bool IsDoorSettingValid(const DoorSetting& setting) {
    CoreDoor door;
    return CheckDoorSetting(setting, door).empty();
}

std::string DoorSettingFromFormText(std::string_view portText, bool thisComputerOnly,
                                    std::string_view announcedText, DoorSetting& setting) {
    setting = DoorSetting{};
    if (std::string error = ParseDoorPortText(portText, setting); !error.empty())
        return error;
    // For this computer only, the announced text is dropped, because CheckDoorSetting refuses the
    // two together.
    if (thisComputerOnly) {
        setting.bind = kThisComputerOnly;
        setting.announced.clear();
    } else {
        setting.bind.clear();
        setting.announced = TrimBlanks(announcedText);
    }
    CoreDoor door;
    return CheckDoorSetting(setting, door);
}

DoorSetting DoorSettingFromCore(const CoreDoor& door) {
    DoorSetting setting;
    setting.port = door.port;
    setting.bind = door.bindAddress;
    setting.announced.clear();
    for (const std::string& address : door.advertised) {
        // The separator goes only between addresses: two of them become "a, b".
        if (!setting.announced.empty())
            setting.announced += ", ";
        setting.announced += address;
    }
    setting.Normalise();
    return setting;
}

std::string DoorSettingFileText(const DoorSetting& setting) {
    Json file = Json::MakeObject();
    file.Set("port", Json::FromNumber(setting.port));
    file.Set("bind", Json::FromText(setting.bind));
    file.Set("announced", Json::FromText(setting.announced));
    return file.Dump(2) + "\n";
}

bool ReadDoorSettingText(std::string_view text, DoorSetting& setting, bool& rewrite) {
    rewrite = false;
    const std::optional<Json> file = Json::Parse(text);
    if (!file || !file->IsObject())
        return false;
    const Json* port = file->Find("port");
    DoorSetting read;
    // The range is tested before the cast, since casting a number too large for the integer type
    // is undefined. 8080.7 reads as 8080; a missing port, a text, -1 or 65536 reads as 0.
    read.port = port != nullptr && port->IsNumber() && port->number >= 0 && port->number < 65536
                    ? static_cast<std::int32_t>(std::floor(port->number))
                    : 0;
    read.bind = file->GetString("bind");
    read.announced = file->GetString("announced");
    setting = read;
    setting.Normalise();
    // Asks for a new file when normalising changed a value or a firewall key is present;
    // DoorSettingFileText writes just port, bind and announced, so writing the file again drops
    // those keys.
    rewrite = setting.port != read.port || setting.bind != read.bind || setting.announced != read.announced ||
              file->Find("firewall") != nullptr || file->Find("firewallPort") != nullptr;
    return true;
}

bool AttachForDoor(CoreConnection& channel, std::string_view eMail, const ChannelOptions& options,
                   const CoreJobEnvironment& env, AttachAnswer& answer, DoorOutcome& outcome) {
    CoreJobOutcome failed;
    if (!ConnectForCoreJob(channel, eMail, options, env, answer, failed)) {
        outcome = Outcome(failed.kind, std::move(failed.message));
        return false;
    }
    // Lock, refusal and age are asked in this order, so a locked core that also did not attach is
    // reported as locked.
    if (answer.lock != kLockOpen) {
        outcome = Outcome(kJobLocked, kDoorLockedText);
        return false;
    }
    if (!answer.attached) {
        outcome = Outcome(kJobNotLetIn, answer.reason.empty() ? kNotLetInText : answer.reason);
        return false;
    }
    // Both must hold: the answer carries a door, and the core takes the command that changes it.
    // Reading depends on this too, since ReadCoreDoor takes its values from that answer.
    if (answer.hasDataDoor && CoreTakesCommand(answer, ExtendedCommand::DataDoor))
        return true;
    outcome = Outcome(kJobOlderCore, kDoorOlderText);
    return false;
}

DoorOutcome ReadCoreDoor(std::string_view eMail, const ChannelOptions& options,
                         const CoreJobEnvironment& env) {
    DoorOutcome outcome;
    const std::unique_ptr<CoreConnection> channel = env.newConnection();
    AttachAnswer answer;
    if (AttachForDoor(*channel, eMail, options, env, answer, outcome)) {
        outcome = Outcome(kJobDone, "");
        outcome.port = answer.door.port;
        outcome.bind = answer.door.bindAddress;
        outcome.advertised = answer.door.advertised;
    }
    // Reached after a failed attach too, because ConnectForCoreJob does not disconnect on failure.
    channel->Disconnect();
    return outcome;
}

DoorOutcome SetCoreDoor(std::string_view eMail, const DoorSetting& setting, const ChannelOptions& options,
                        const CoreJobEnvironment& env) {
    CoreDoor door;
    // Checked before a connection is made, so a refused setting does not reach the core.
    if (std::string error = CheckDoorSetting(setting, door); !error.empty())
        return Outcome(kJobNotTaken, std::move(error));
    DoorOutcome outcome;
    const std::unique_ptr<CoreConnection> channel = env.newConnection();
    AttachAnswer answer;
    if (AttachForDoor(*channel, eMail, options, env, answer, outcome)) {
        Frame frame = BuildDoorFrame(door);
        CommandCompleted completed;
        const ChannelResult called = channel->Call(frame, completed, options.commandTimeoutMs);
        if (!called.Ok()) {
            outcome = Outcome(kJobChannelFailure, ChannelErrorText(called));
        } else if (completed.outcome == 0) {
            outcome = Outcome(kJobDone, completed.reason.empty() ? kDoorSetText : completed.reason);
            // Reports the checked door that was sent, with its addresses in normal form; the
            // completion is read just for its outcome and reason.
            outcome.port = door.port;
            outcome.bind = door.bindAddress;
            outcome.advertised = door.advertised;
        } else {
            outcome = Outcome(kJobNotTaken,
                              completed.reason.empty() ? "The core did not take it." : completed.reason);
        }
    }
    channel->Disconnect();
    return outcome;
}

std::string DoorOutcomeText(const DoorOutcome& outcome) {
    switch (outcome.kind) {
        case kJobDone:
            return outcome.message.empty() ? kDoorSetText : outcome.message;
        case kJobLocked:
            return kDoorLockedText;
        case kJobOlderCore:
            return kDoorOlderText;
        case kJobNotRunning:
            return "The core is not running: start it, then set this.";
        // Covers not taken, not let in and channel failure, where the job's own message tells the
        // cause.
        default:
            return outcome.message.empty() ? "The data door was not set." : outcome.message;
    }
}

}  // namespace nv
