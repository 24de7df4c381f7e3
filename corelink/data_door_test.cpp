/*
 * Puts the door setting's checks, its form and report conversions, its file text and the two door
 * jobs through tables of cases. The text functions are compared with exact results. The jobs run
 * against a ScriptedCore, whose onConnect, onAttach and onCommand callbacks decide what the job
 * meets and whose lists record what it did. DoorCore builds the attach script that the job cases
 * vary. Several targets are preset to odd values first, so a function that forgets to write, or
 * writes on failure, shows up.
 */
#include "corelink/data_door.h"

#include <gtest/gtest.h>

#include "testing/scripted_core.h"

namespace nv {
namespace {

TEST(DoorSettingCheck, FirstFaultWinsAndAddressesComeOutOnce) {
    struct Case {
        DoorSetting setting;
        std::string error;
        std::vector<std::string> sent;
    };
    // Nine entries but only eight different ones, since a:1 stands first and last; the refusal
    // shows that the limit is applied to the raw list.
    const std::string nine = "a:1 b:1 c:1 d:1 e:1 f:1 g:1 h:1 a:1";
    // The long good case has eight entries split at spaces, commas and semicolons. An entry
    // without a port takes the setting's 5801, so a.example becomes a.example:5801, meets its
    // twin, and seven are sent in order of first appearance. In the x:y:z case the good ok.example
    // before it is not sent either.
    const Case cases[] = {
        {{0, "", ""}, kPortRangeText, {}},
        {{65536, "", ""}, kPortRangeText, {}},
        {{5801, "10.0.0.1", ""}, "The data door allows this computer only or any computer.", {}},
        {{5801, " 127.0.0.1 ", "a.example"},
         "An announced address is for a data door any computer may reach: choose Any computer, or leave the "
         "address out.",
         {}},
        {{5801, "", nine}, "Announce at most 8 addresses.", {}},  // equal ones count before they go
        {{5801, "", "a.example b.example:1 a.example:5801 c;d,e f g"},
         "",
         {"a.example:5801", "b.example:1", "c:5801", "d:5801", "e:5801", "f:5801", "g:5801"}},
        {{5801, "", "ok.example x:y:z"}, AddressErrorText("x:y:z"), {}},
        {{5801, " 127.0.0.1", ""}, "", {}},
    };
    for (const Case& c : cases) {
        CoreDoor door;
        // The preset 9 must not survive: a good setting writes its own port over it and a fault
        // leaves 0.
        door.port = 9;
        EXPECT_EQ(CheckDoorSetting(c.setting, door), c.error) << c.setting.announced;
        EXPECT_EQ(door.advertised, c.sent) << c.setting.announced;
        EXPECT_EQ(door.port, c.error.empty() ? c.setting.port : 0);
        EXPECT_EQ(IsDoorSettingValid(c.setting), c.error.empty());
    }
    // The table does not compare the bind, so the trimming of its leading space is checked here.
    CoreDoor local;
    CheckDoorSetting({5801, " 127.0.0.1", ""}, local);
    EXPECT_EQ(local.bindAddress, "127.0.0.1");
}

TEST(DoorSettingCheck, TheFormAndTheCoresReport) {
    DoorSetting setting;
    EXPECT_EQ(DoorSettingFromFormText(" 6000 ", true, "a.example", setting), "");
    EXPECT_EQ(setting.port, 6000);
    EXPECT_EQ(setting.bind, "127.0.0.1");
    EXPECT_EQ(setting.announced, "");  // not sent with a this-computer-only door
    EXPECT_EQ(DoorSettingFromFormText("6000", false, "  a.example, b.example \n", setting), "");
    EXPECT_EQ(setting.bind, "");
    EXPECT_EQ(setting.announced, "a.example, b.example");
    // Empty port text counts as a port out of range, not as a wish for the default.
    EXPECT_EQ(DoorSettingFromFormText("", false, "", setting), kPortRangeText);

    CoreDoor door{0, "::1", {"a.example:5801", "b.example:5801"}};
    const DoorSetting local = DoorSettingFromCore(door);
    EXPECT_EQ(local.port, 5801);
    EXPECT_EQ(local.bind, "127.0.0.1");
    EXPECT_EQ(local.announced, "");
    door.bindAddress = "0.0.0.0";
    const DoorSetting any = DoorSettingFromCore(door);
    EXPECT_EQ(any.bind, "");
    EXPECT_EQ(any.announced, "a.example:5801, b.example:5801");
}

TEST(DoorSettingFile, WrittenIndentedAndRewrittenWhenReadingChangedIt) {
    EXPECT_EQ(DoorSettingFileText({5802, "127.0.0.1", ""}),
              "{\n  \"port\": 5802,\n  \"bind\": \"127.0.0.1\",\n  \"announced\": \"\"\n}\n");
    struct Case {
        const char* text;
        bool read;
        DoorSetting setting;
        bool rewrite;
    };
    // What counts as changed by reading: 70000 and the string "6000" both fall back to 5801 and
    // ask for a rewrite, while 6000.7 is cut to 6000 and a missing member takes its default
    // without one. The old firewall members ask for a rewrite even though the three values are
    // good.
    const Case cases[] = {
        {R"({"port":5802,"bind":"","announced":"a:1"})", true, {5802, "", "a:1"}, false},
        {R"({"port":70000,"bind":"","announced":""})", true, {5801, "", ""}, true},
        {R"({"port":6000.7,"bind":"","announced":""})", true, {6000, "", ""}, false},
        {R"({"port":"6000","bind":"","announced":""})", true, {5801, "", ""}, true},
        {R"({"port":5801,"bind":"::1","announced":"a:1"})", true, {5801, "127.0.0.1", ""}, true},
        {R"({"port":5801,"bind":"","announced":"","firewall":true,"firewallPort":5801})",
         true,
         {5801, "", ""},
         true},
        {R"({"port":5801})", true, {5801, "", ""}, false},
        {R"([5801])", false, {1, "x", "y"}, false},
        {"not json", false, {1, "x", "y"}, false},
    };
    for (const Case& c : cases) {
        // These values appear in no good case, so the two unreadable texts prove that the setting
        // stays untouched.
        DoorSetting setting{1, "x", "y"};
        // Starts as true so that a false has to be written, also when the text is not an object.
        bool rewrite = true;
        EXPECT_EQ(ReadDoorSettingText(c.text, setting, rewrite), c.read) << c.text;
        EXPECT_EQ(setting.port, c.setting.port) << c.text;
        EXPECT_EQ(setting.bind, c.setting.bind) << c.text;
        EXPECT_EQ(setting.announced, c.setting.announced) << c.text;
        EXPECT_EQ(rewrite, c.rewrite) << c.text;
    }
}

std::function<ChannelResult(AttachAnswer&)> DoorCore(std::int32_t lock, bool attached, std::int32_t extended,
                                                     bool door) {
    // Captures by value, because the returned function runs long after the arguments are gone.
    return [=](AttachAnswer& answer) {
        answer.lock = lock;
        answer.attached = attached;
        answer.extendedCommands = extended;
        answer.hasDataDoor = door;
        // Port 5809 differs from the 5801 that the jobs send, so a door read from the snapshot
        // cannot be mistaken for one just set.
        answer.door = CoreDoor{5809, "127.0.0.1", {}};
        return ChannelResult{};
    };
}

TEST(DataDoorJobs, OnlyACoreWithADoorIsSentTheSetting) {
    struct Case {
        const char* what;
        std::function<ChannelResult(AttachAnswer&)> attach;
        std::int32_t kind;
        std::size_t sent;
    };
    // Both conditions are needed: 29 with a door and 30 without one are each an older core. In the
    // locked case the core has not attached either, and the lock is what gets reported.
    const Case cases[] = {
        {"extended 29", DoorCore(0, true, 29, true), kJobOlderCore, 0},
        {"30 without a door", DoorCore(0, true, 30, false), kJobOlderCore, 0},
        {"locked, not attached", DoorCore(1, false, 30, true), kJobLocked, 0},
        {"not let in", DoorCore(0, false, 30, true), kJobNotLetIn, 0},
        {"30 with a door", DoorCore(0, true, 30, true), kJobDone, 1},
    };
    // a.example takes port 5801 and so equals the third entry; two addresses remain.
    const DoorSetting setting{5801, "", "a.example b.example:7000 a.example:5801"};
    for (const Case& c : cases) {
        ScriptedCore core;
        core.onAttach = c.attach;
        const DoorOutcome set = SetCoreDoor("", setting, CoreJobOptions(30000), core.Environment());
        EXPECT_EQ(set.kind, c.kind) << c.what;
        EXPECT_EQ(core.commands.size(), c.sent) << c.what;
        // The connection is closed once on each path, also when no command was sent.
        EXPECT_EQ(core.disconnects, 1) << c.what;
        if (c.kind == kJobDone) {
            EXPECT_EQ(set.message, "The data door is set.");
            EXPECT_EQ(set.port, 5801);
            EXPECT_EQ(set.advertised, (std::vector<std::string>{"a.example:5801", "b.example:7000"}));
        }
        // Reading needs no command: the door comes with the attach, so the list stays empty even
        // for the core that has one.
        ScriptedCore reader;
        reader.onAttach = c.attach;
        const DoorOutcome read = ReadCoreDoor("", CoreJobOptions(30000), reader.Environment());
        EXPECT_EQ(read.kind, c.kind) << c.what;
        EXPECT_EQ(read.port, c.kind == kJobDone ? 5809 : 0) << c.what;
        EXPECT_TRUE(reader.commands.empty());
    }
}

TEST(DataDoorJobs, RefusalsAndTheirTexts) {
    // A bad setting is refused before anything is opened, hence no connect at all.
    ScriptedCore untouched;
    const DoorOutcome bad = SetCoreDoor("", {0, "", ""}, CoreJobOptions(30000), untouched.Environment());
    EXPECT_EQ(bad.kind, kJobNotTaken);
    EXPECT_EQ(bad.message, kPortRangeText);
    EXPECT_TRUE(untouched.connects.empty());

    ScriptedCore refusing;
    refusing.onAttach = DoorCore(0, true, 30, true);
    // Outcome 1 comes without a reason, so the job has to supply its own sentence, and the
    // outcome's port stays 0 because no door was taken.
    refusing.onCommand = [](const Frame&, CommandCompleted& done) {
        done.commandId = 1;
        done.outcome = 1;
        return ChannelResult{};
    };
    const DoorOutcome refused = SetCoreDoor("", DoorSetting{}, CoreJobOptions(30000), refusing.Environment());
    EXPECT_EQ(refused.kind, kJobNotTaken);
    EXPECT_EQ(refused.message, "The core did not take it.");
    EXPECT_EQ(DoorOutcomeText(refused), "The core did not take it.");
    EXPECT_EQ(refused.port, 0);

    ScriptedCore absent;
    // The connect itself fails here, so attach is never reached.
    absent.onConnect = [](const ConnectOptions&) { return ChannelResult{kChannelNoCore, kNoCoreText}; };
    const DoorOutcome notRunning = ReadCoreDoor("", CoreJobOptions(30000), absent.Environment());
    EXPECT_EQ(notRunning.kind, kJobNotRunning);
    EXPECT_EQ(DoorOutcomeText(notRunning), "The core is not running: start it, then set this.");

    // A channel served by someone other than the core's service is a refusal: nothing is said to
    // it, and asking again will not help, so the worker does not retry it.
    ScriptedCore impostor;
    impostor.onConnect = [](const ConnectOptions&) {
        return ChannelResult{kChannelOwnerNotAllowed, kOwnerNotAllowedText};
    };
    const DoorOutcome notTrusted =
        SetCoreDoor("me@example.com", DoorSetting{}, CoreJobOptions(30000), impostor.Environment());
    EXPECT_EQ(notTrusted.kind, kJobNotLetIn);
    EXPECT_EQ(DoorOutcomeText(notTrusted), kOwnerNotAllowedText);
    EXPECT_TRUE(impostor.commands.empty());

    DoorOutcome shown;
    const std::pair<std::int32_t, const char*> texts[] = {
        {kJobDone, "The data door is set."},
        {kJobLocked, "The core is locked: it takes this setting once it is activated."},
        {kJobOlderCore, "This core is older and does not take this setting: update it, then set it."},
        {kJobNotLetIn, "The data door was not set."},
        {kJobChannelFailure, "The data door was not set."},
    };
    for (const auto& [kind, text] : texts) {
        shown.kind = kind;
        // For a lock the fixed sentence wins over the core's message; the other kinds get an empty
        // message to bring out their fallback text.
        shown.message = kind == kJobLocked ? "whatever the core said" : "";
        EXPECT_EQ(DoorOutcomeText(shown), text) << kind;
    }
}

}  // namespace
}  // namespace nv
