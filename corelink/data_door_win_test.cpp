// The name and door jobs against nv-test-core.exe, and core-door.json on disk.
#include "corelink/data_door.h"

#include <gtest/gtest.h>

#include "testing/temp_folder.h"
#include "testing/test_core.h"

namespace nv {
namespace {

// Points the usual job options at this test core's own channel, so the jobs do not look for an
// installed core.
ChannelOptions OptionsFor(const TestCore& core, std::uint32_t commandMs) {
    ChannelOptions options = CoreJobOptions(commandMs);
    options.channel = core.Channel();
    return options;
}

TEST(CoreJobsAgainstTheTestCore, NameAndDoorAreReadAndSet) {
    const CoreJobEnvironment& env = RealCoreJobEnvironment();
    TestCore core(L"--door-port=5809 --logged-in=me@example.com");
    ASSERT_TRUE(core.Started());

    // The name goes in with a leading space and a line feed; the core's output shows that it
    // arrives trimmed.
    const CoreJobOutcome named = NameCore("me@example.com", " Desk core\n", OptionsFor(core, 60000), env);
    EXPECT_EQ(named.kind, kJobDone) << named.message;
    EXPECT_TRUE(core.WaitForLine("name=\"Desk core\"", 2000));

    const DoorOutcome before = ReadCoreDoor("me@example.com", OptionsFor(core, 30000), env);
    ASSERT_EQ(before.kind, kJobDone) << before.message;
    EXPECT_EQ(before.port, 5809);

    // Four entries give three addresses: desk.example takes port 6001 and so equals the last
    // entry, and the bare IPv6 address gains brackets so that its port can be told from its
    // groups.
    const DoorSetting setting{6001, "", "desk.example 203.0.113.9 2001:db8::9 desk.example:6001"};
    const DoorOutcome set = SetCoreDoor("me@example.com", setting, OptionsFor(core, 30000), env);
    ASSERT_EQ(set.kind, kJobDone) << set.message;
    EXPECT_EQ(DoorOutcomeText(set), "The data door is set.");
    const std::vector<std::string> sent{"desk.example:6001", "203.0.113.9:6001", "[2001:db8::9]:6001"};
    EXPECT_EQ(set.advertised, sent);

    // A second connection reads the door back, which proves that the core kept it and did not
    // merely answer the command.
    const DoorOutcome after = ReadCoreDoor("me@example.com", OptionsFor(core, 30000), env);
    ASSERT_EQ(after.kind, kJobDone) << after.message;
    EXPECT_EQ(after.port, 6001);
    EXPECT_EQ(after.advertised, sent);
    const DoorSetting shown = DoorSettingFromCore(CoreDoor{after.port, after.bind, after.advertised});
    EXPECT_EQ(shown.announced, "desk.example:6001, 203.0.113.9:6001, [2001:db8::9]:6001");
}

// The lock, the age and the absence of a core each have their own kind, and the name and door jobs
// agree on the first two.
TEST(CoreJobsAgainstTheTestCore, LockedOlderAndAbsentCores) {
    const CoreJobEnvironment& env = RealCoreJobEnvironment();
    {
        TestCore locked(L"--lock=2 --password=a-good-password-16");
        ASSERT_TRUE(locked.Started());
        EXPECT_EQ(NameCore("", "Desk", OptionsFor(locked, 60000), env).kind, kJobLocked);
        EXPECT_EQ(SetCoreDoor("", DoorSetting{}, OptionsFor(locked, 30000), env).kind, kJobLocked);
    }
    {
        TestCore older(L"--extended=22");
        ASSERT_TRUE(older.Started());
        EXPECT_EQ(NameCore("", "Desk", OptionsFor(older, 60000), env).kind, kJobOlderCore);
        EXPECT_EQ(ReadCoreDoor("", OptionsFor(older, 30000), env).kind, kJobOlderCore);
        // Both jobs ended after the attach: within 300 ms the core reports no command received.
        EXPECT_FALSE(older.WaitForLine("<- command", 300));
    }
    ChannelOptions nowhere = CoreJobOptions(30000);
    // No core serves this channel name, so the connect finds nobody.
    nowhere.channel = L"nv-test-core-nobody-here";
    const DoorOutcome absent = ReadCoreDoor("", nowhere, env);
    EXPECT_EQ(absent.kind, kJobNotRunning);
    EXPECT_EQ(DoorOutcomeText(absent), "The core is not running: start it, then set this.");
}

TEST(DoorSettingFileOnDisk, RoundTripsAndDropsOldMembers) {
    TempFolder folder;
    const std::wstring path = folder.Join(L"core-door.json");
    // Odd values to start with: a missing file must leave them in place.
    DoorSetting read{1, "x", "y"};
    EXPECT_FALSE(LoadDoorSetting(path, read));
    EXPECT_EQ(read.port, 1);

    const DoorSetting kept{6001, "", "desk.example:6001, b.example"};
    ASSERT_TRUE(SaveDoorSetting(path, kept));
    ASSERT_TRUE(LoadDoorSetting(path, read));
    EXPECT_EQ(read.port, kept.port);
    EXPECT_EQ(read.bind, kept.bind);
    EXPECT_EQ(read.announced, kept.announced);

    ASSERT_TRUE(
        folder.WriteFile(L"core-door.json",
                         R"({"port":70000,"bind":"::1","announced":"a","firewall":true,"firewallPort":1})"));
    ASSERT_TRUE(LoadDoorSetting(path, read));
    EXPECT_EQ(read.port, 5801);
    EXPECT_EQ(read.bind, "127.0.0.1");
    EXPECT_EQ(folder.ReadFile(L"core-door.json").value_or(""),
              "{\n  \"port\": 5801,\n  \"bind\": \"127.0.0.1\",\n  \"announced\": \"\"\n}\n");

    // Text that is not an object is refused and left on disk exactly as it was.
    ASSERT_TRUE(folder.WriteFile(L"core-door.json", "[5801]"));
    EXPECT_FALSE(LoadDoorSetting(path, read));
    EXPECT_EQ(folder.ReadFile(L"core-door.json").value_or(""), "[5801]");
}

}  // namespace
}  // namespace nv
