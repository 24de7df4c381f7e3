/*
 * Checks the JSON form of the installer's record and the edits on it, entirely in memory. Read
 * parses a text and hands it to StateFromJson, and ReadServer wraps a few members into a record
 * with one server, so a table of cases can name just the member under test. FullRecord and
 * kFullRecordText hold the same record as a struct and as text, so a change to one needs the
 * matching change in the other. The StateJson tests work mainly through the text, the StateRecord
 * tests mainly through the record's methods.
 */
#include "foundation/state.h"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

// ASSERT cannot be used in a function that returns a value, so a text that does not parse is
// reported with EXPECT and the test carries on with a default record.
InstallerState Read(std::string_view text) {
    std::optional<Json> parsed = Json::Parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? StateFromJson(*parsed) : InstallerState();
}

// One server element with the given extra members after "host".
LinuxServerEntry ReadServer(const std::string& members) {
    // The comma is added only when there are members, so an empty argument gives a server with
    // nothing but its host, which is how the tables test a missing member.
    InstallerState state =
        Read(R"({"linuxServers":[{"host":"srv.example")" + (members.empty() ? "" : "," + members) + "}]}");
    EXPECT_EQ(state.linuxServers.size(), 1u) << members;
    // EXPECT does not stop the function, so the empty list is handled before the index.
    return state.linuxServers.empty() ? LinuxServerEntry() : state.linuxServers[0];
}

// Covers both sides of the optional members: the first product and the first server fill them,
// while the second product leaves its optional texts empty and the second server sets only a host.
InstallerState FullRecord() {
    InstallerState state;
    state.channel = "prerelease";
    state.email = "ana@example.com";
    state.registeredWorkstation = "ws-7f3a";
    // The braces fill the members in declaration order, so a new text member in the middle of
    // InstalledProduct would shift these values. pendingId is not given and stays empty.
    state.products.push_back({"brenvik.core", "3.2.1", "prerelease", "service",
                              "C:\\Program Files\\Norvale\\brenvik.core", "2026-01-02T03:04:05Z",
                              "NorvaleCore", "core.exe", "C:\\Links\\Core.lnk", "Brenvik Core"});
    state.products.push_back({"brenvik.desk", "1.0.0", "production", "archive", "D:\\p", "", "", "", "", ""});
    LinuxServerEntry server;
    server.host = "Srv.Example";
    server.port = 2222;
    server.user = "ops";
    server.hostKeyType = "ssh-ed25519";
    server.hostKey = "AAAAC3NzaC1lZDI1NTE5AAAAIOf";
    server.version = "3.2.0";
    server.installedUtc = "2026-02-03T04:05:06Z";
    server.status = "running";
    server.doorPort = 6001;
    server.doorBind = "";
    server.doorAnnounced = "a.example:6001, b.example:6001";
    server.workstationId = "ws-srv";
    server.sshKeys = {"SHA256:abc", "SHA256:def"};
    server.sudoRule = true;
    state.linuxServers.push_back(server);
    LinuxServerEntry bare;
    bare.host = "10.0.0.9";
    state.linuxServers.push_back(bare);
    return state;
}

// In a raw literal the backslashes stand as they are, so a double one is JSON's escape for a
// single backslash. The second server shows which members are written even at their defaults; only
// sshKeys and sudoRule vanish.
constexpr char kFullRecordText[] = R"({
  "channel": "prerelease",
  "email": "ana@example.com",
  "registeredWorkstation": "ws-7f3a",
  "products": [
    {
      "code": "brenvik.core",
      "version": "3.2.1",
      "channel": "prerelease",
      "type": "service",
      "folder": "C:\\Program Files\\Norvale\\brenvik.core",
      "installedUtc": "2026-01-02T03:04:05Z",
      "serviceName": "NorvaleCore",
      "exe": "core.exe",
      "shortcut": "C:\\Links\\Core.lnk",
      "name": "Brenvik Core"
    },
    {
      "code": "brenvik.desk",
      "version": "1.0.0",
      "channel": "production",
      "type": "archive",
      "folder": "D:\\p",
      "installedUtc": ""
    }
  ],
  "linuxServers": [
    {
      "host": "Srv.Example",
      "port": 2222,
      "user": "ops",
      "hostKeyType": "ssh-ed25519",
      "hostKey": "AAAAC3NzaC1lZDI1NTE5AAAAIOf",
      "version": "3.2.0",
      "installedUtc": "2026-02-03T04:05:06Z",
      "status": "running",
      "doorPort": 6001,
      "doorBind": "",
      "doorAnnounced": "a.example:6001, b.example:6001",
      "workstationId": "ws-srv",
      "sshKeys": [
        "SHA256:abc",
        "SHA256:def"
      ],
      "sudoRule": true
    },
    {
      "host": "10.0.0.9",
      "port": 22,
      "user": "",
      "hostKeyType": "",
      "hostKey": "",
      "version": "",
      "installedUtc": "",
      "status": "",
      "doorPort": 5801,
      "doorBind": "",
      "doorAnnounced": "",
      "workstationId": ""
    }
  ]
})";

// EXPECT lets one run report all the fields that differ. pendingId is not compared here; the test
// of the dropped mark checks it.
void ExpectSameProduct(const InstalledProduct& a, const InstalledProduct& b) {
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.channel, b.channel);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.folder, b.folder);
    EXPECT_EQ(a.installedUtc, b.installedUtc);
    EXPECT_EQ(a.serviceName, b.serviceName);
    EXPECT_EQ(a.exe, b.exe);
    EXPECT_EQ(a.shortcut, b.shortcut);
    EXPECT_EQ(a.name, b.name);
}

void ExpectSameServer(const LinuxServerEntry& a, const LinuxServerEntry& b) {
    EXPECT_EQ(a.host, b.host);
    EXPECT_EQ(a.port, b.port);
    EXPECT_EQ(a.user, b.user);
    EXPECT_EQ(a.hostKeyType, b.hostKeyType);
    EXPECT_EQ(a.hostKey, b.hostKey);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.installedUtc, b.installedUtc);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.doorPort, b.doorPort);
    EXPECT_EQ(a.doorBind, b.doorBind);
    EXPECT_EQ(a.doorAnnounced, b.doorAnnounced);
    EXPECT_EQ(a.workstationId, b.workstationId);
    // Vector equality covers the order of the keys as well as their content.
    EXPECT_EQ(a.sshKeys, b.sshKeys);
    EXPECT_EQ(a.sudoRule, b.sudoRule);
}

TEST(StateJson, DefaultRecordIsThreeMembersOnFiveLines) {
    // Comparing the whole text means that an optional member written by default, such as an empty
    // pending list, would show up here.
    EXPECT_EQ(StateToJson(InstallerState()).Dump(2),
              "{\n  \"channel\": \"production\",\n  \"email\": \"\",\n  \"products\": []\n}");
}

TEST(StateJson, EveryMemberIsWrittenInOrderAndReadBack) {
    InstallerState written = FullRecord();
    EXPECT_EQ(StateToJson(written).Dump(2), kFullRecordText);

    // Reads the literal and not the text just written, so a mistake made alike in writing and
    // reading cannot cancel itself out.
    InstallerState read = Read(kFullRecordText);
    EXPECT_EQ(read.channel, written.channel);
    EXPECT_EQ(read.email, written.email);
    EXPECT_EQ(read.registeredWorkstation, written.registeredWorkstation);
    // ASSERT, because the loop below uses the index of one list for both.
    ASSERT_EQ(read.products.size(), written.products.size());
    for (std::size_t i = 0; i < read.products.size(); ++i) {
        ExpectSameProduct(read.products[i], written.products[i]);
    }
    ASSERT_EQ(read.linuxServers.size(), written.linuxServers.size());
    for (std::size_t i = 0; i < read.linuxServers.size(); ++i) {
        ExpectSameServer(read.linuxServers[i], written.linuxServers[i]);
    }
    // The field is not part of the text, so a record that was parsed keeps the 0 it starts with.
    EXPECT_EQ(read.unreadableError, 0u);
}

TEST(StateJson, ChannelIsProductionUnlessExactlyPrerelease) {
    // Each pair is an input text and the channel expected from it. The 7 stands for a value of
    // another kind, and {} for a missing member.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"channel":"prerelease"})", "prerelease"},
        {R"({"channel":"Production"})", "production"},
        {R"({"channel":"Prerelease"})", "production"},
        {R"({"channel":"beta"})", "production"},
        {R"({"channel":7})", "production"},
        {R"({})", "production"},
        {R"({"channel":"prerelease","channel":"beta"})", "prerelease"},  // the first member counts
    };
    for (const auto& [text, channel] : cases)
        EXPECT_EQ(Read(text).channel, channel) << text;
}

TEST(StateJson, ProductsWithoutCodeAreDroppedAndMissingMembersDefault) {
    // The first five elements have no usable code: it is missing, a number or empty, or the
    // element is no object at all. Each is skipped on its own, so the two after them are still
    // read.
    InstallerState state = Read(R"({"email":5,"products":[
      {"version":"1"}, {"code":7}, {"code":""}, "brenvik.x", 12,
      {"code":"a","version":"1.0"},
      {"code":"a","type":"service","channel":"whatever"}]})");
    EXPECT_EQ(state.email, "");
    ASSERT_EQ(state.products.size(), 2u);  // a repeated code is kept as it is
    EXPECT_EQ(state.products[0].type, "archive");
    EXPECT_EQ(state.products[0].channel, "production");
    EXPECT_EQ(state.products[0].version, "1.0");
    EXPECT_EQ(state.products[1].type, "service");
    // A product's channel is kept as it stands; only the channel of the record itself is narrowed
    // to two values.
    EXPECT_EQ(state.products[1].channel, "whatever");

    // An object in place of the array reads as no products, even though it holds a valid code.
    EXPECT_TRUE(Read(R"({"products":{"code":"a"}})").products.empty());
}

// A code is a path part of the product's folder: a text that is not a product code is not read.
TEST(StateJson, ProductsWhoseCodeIsNoProductCodeAreDropped) {
    // The double backslash is JSON's escape, so the first code is read with a single one. The
    // seven refused codes hold a backslash, a slash, a capital letter, a dot at the start or end,
    // or two dots in a row.
    InstallerState state = Read(R"({"products":[{"code":"..\\Documents"},{"code":"..\\..\\x"},
      {"code":"a/b"},{"code":"Brenvik.desk"},{"code":".hidden"},{"code":"brenvik.desk."},
      {"code":"brenvik..desk"},{"code":"brenvik.desk"}]})");
    ASSERT_EQ(state.products.size(), 1u);
    EXPECT_EQ(state.products[0].code, "brenvik.desk");
}

// A pending install is kept apart from the installed products, so that no reader of "products"
// takes it for installed; it is written only while there is one, and read with the same code rule.
TEST(StateJson, PendingRecordsStayApartFromTheProductsAndAreReadBack) {
    InstallerState state;
    state.products.push_back(
        {"brenvik.core", "1.0", "production", "service", "P", "", "NorvaleCore", "", "", ""});
    // Two asks for one product: SetPending clears the 2.0 record before it adds 2.1, and neither
    // call touches the installed 1.0.
    state.SetPending({"brenvik.core", "2.0", "production", "service", "P", "", "NorvaleCore", "", "", ""});
    state.SetPending({"brenvik.core", "2.1", "production", "service", "P", "", "NorvaleCore", "", "", ""});
    ASSERT_EQ(state.pending.size(), 1u);  // one per product: the later ask replaces the earlier
    const std::string text = StateToJson(state).Dump(0);
    // Dump(0) leaves no space or line break between members, so the expected text can be matched
    // in one run. The run includes the opening bracket, which shows that 2.1 is the first pending
    // record.
    EXPECT_NE(text.find(R"("pending":[{"code":"brenvik.core","version":"2.1")"), std::string::npos) << text;

    InstallerState read = Read(text);
    ASSERT_EQ(read.products.size(), 1u);
    EXPECT_EQ(read.products[0].version, "1.0");
    ASSERT_NE(read.FindPending("brenvik.core"), nullptr);
    EXPECT_EQ(read.FindPending("brenvik.core")->version, "2.1");
    EXPECT_EQ(read.FindPending("brenvik.core")->serviceName, "NorvaleCore");

    read.ClearPending("brenvik.core");
    EXPECT_EQ(StateToJson(read).Dump(0).find("pending"), std::string::npos);
    EXPECT_TRUE(Read(R"({"pending":[{"code":"..\\x"},{"version":"1"}]})").pending.empty());
}

// A mark keeps its own id; dropped, it leaves the pending list for a list of its own (which no
// reader of "pending" sees) until a new mark or the product's record replaces it.
TEST(StateJson, ADroppedMarkKeepsItsIdApartUntilReplaced) {
    InstallerState state;
    InstalledProduct mark{"brenvik.core", "2.0", "production", "service", "P", "", "NorvaleCore", "", "", ""};
    mark.pendingId = "0123456789abcdef0123456789abcdef";
    state.SetPending(mark);
    state.DropPending("brenvik.core");
    EXPECT_EQ(state.FindPending("brenvik.core"), nullptr);

    // Going through the text also shows that the dropped list and the id inside it are both
    // written and read.
    InstallerState read = Read(StateToJson(state).Dump(0));
    EXPECT_TRUE(read.pending.empty());
    ASSERT_NE(read.FindDroppedPending("brenvik.core"), nullptr);
    EXPECT_EQ(read.FindDroppedPending("brenvik.core")->pendingId, mark.pendingId);

    read.SetPending(mark);  // a new ask of the product replaces the dropped mark
    EXPECT_EQ(read.FindDroppedPending("brenvik.core"), nullptr);
    // Drops the mark again, so that ClearPending meets a dropped record with no pending one beside
    // it.
    read.DropPending("brenvik.core");
    read.ClearPending("brenvik.core");  // the product's record came: nothing of the ask is left
    // Without its first letter the search text matches both "pending" and "droppedPending", whose
    // P is a capital.
    EXPECT_EQ(StateToJson(read).Dump(0).find("ending"), std::string::npos);
}

TEST(StateJson, SshPortOutsideItsRangeReadsAsTwentyTwo) {
    // 1 and 65535 are the ends of the accepted range, 0 and 65536 the first whole numbers outside
    // it. 1e30 does not fit the integer type, so it has to be refused before the cast. The text
    // "2222" is not converted to a number.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"", 22},
        {R"("port":2222)", 2222},
        {R"("port":2222.9)", 2222},
        {R"("port":1)", 1},
        {R"("port":65535)", 65535},
        {R"("port":65536)", 22},
        {R"("port":0)", 22},
        {R"("port":-1)", 22},
        {R"("port":1e30)", 22},
        {R"("port":-1e30)", 22},
        {R"("port":"2222")", 22},
        {R"("port":null)", 22},
    };
    for (const auto& [member, port] : cases)
        EXPECT_EQ(ReadServer(member).port, port) << member;
}

TEST(StateJson, DoorPortOutsideItsRangeReadsAsTheDefault) {
    // Bad values reach 5801 in two steps: 70000 is out of range and becomes 0, then Normalise
    // turns 0 into 5801. A written 0 is within the range and needs only the second step.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"", 5801},
        {R"("doorPort":6000)", 6000},
        {R"("doorPort":6000.7)", 6000},
        {R"("doorPort":65535)", 65535},
        {R"("doorPort":70000)", 5801},
        {R"("doorPort":-1)", 5801},
        {R"("doorPort":0)", 5801},
        {R"("doorPort":1e30)", 5801},
        {R"("doorPort":"6000")", 5801},
    };
    for (const auto& [member, port] : cases)
        EXPECT_EQ(ReadServer(member).doorPort, port) << member;
}

TEST(StateJson, DoorFieldsAreNormalisedTogether) {
    LinuxServerEntry local = ReadServer(R"("doorBind":"127.0.0.5","doorAnnounced":"a.example:5801")");
    EXPECT_EQ(local.doorBind, "127.0.0.1");
    EXPECT_EQ(local.doorAnnounced, "");

    // An address that is not loopback becomes the empty text, which means any computer, and the
    // announced names stay.
    LinuxServerEntry any = ReadServer(R"("doorBind":"10.0.0.1","doorAnnounced":"a.example:5801")");
    EXPECT_EQ(any.doorBind, "");
    EXPECT_EQ(any.doorAnnounced, "a.example:5801");
}

TEST(StateJson, ServersWithoutHostAreDropped) {
    // The first four elements lack a host, hold an empty one, hold a number, or are no object;
    // only the last two are read.
    InstallerState state = Read(R"({"linuxServers":[{"port":22},{"host":""},{"host":3},"x",
      {"host":"a"},{"host":"a"}]})");
    ASSERT_EQ(state.linuxServers.size(), 2u);  // a repeated host and port is kept as it is
    EXPECT_EQ(state.linuxServers[0].host, "a");
}

TEST(StateJson, SshKeysKeepOnlyFirstFingerprintsOfTheRightForm) {
    const std::string longest = "SHA256:" + std::string(57, 'k');  // 64 bytes
    // Seven entries: a good one, its repeat, a text without the prefix, one of 7 + 58 = 65 bytes,
    // a number, an empty text and one of exactly 64 bytes. The first and the last are kept, in
    // that order.
    LinuxServerEntry server = ReadServer(R"("sshKeys":["SHA256:one","SHA256:one","ssh-ed25519 AAAA",)"
                                         R"("SHA256:)" +
                                         std::string(58, 'k') + R"(",7,"",")" + longest + R"("])");
    EXPECT_EQ(server.sshKeys, (std::vector<std::string>{"SHA256:one", longest}));
    // A single text is not taken as a list of one.
    EXPECT_TRUE(ReadServer(R"("sshKeys":"SHA256:one")").sshKeys.empty());
}

TEST(StateJson, SudoRuleIsWrittenOnlyWhenSet) {
    // Only a JSON boolean counts: the text "true" and the number 1 both leave the rule off.
    EXPECT_FALSE(ReadServer(R"("sudoRule":"true")").sudoRule);
    EXPECT_FALSE(ReadServer(R"("sudoRule":1)").sudoRule);
    EXPECT_TRUE(ReadServer(R"("sudoRule":true)").sudoRule);

    InstallerState state;
    state.linuxServers.push_back(ReadServer(R"("sudoRule":false)"));
    // Kept in a variable because the reference below leads into it; with a temporary it would
    // dangle after the statement.
    Json withoutRule = StateToJson(state);
    const Json& written = withoutRule.Find("linuxServers")->items[0];
    EXPECT_EQ(written.Find("sudoRule"), nullptr);
    EXPECT_EQ(written.Find("sshKeys"), nullptr);

    state.linuxServers[0].sudoRule = true;
    Json withRule = StateToJson(state);
    const Json* rule = withRule.Find("linuxServers")->items[0].Find("sudoRule");
    ASSERT_NE(rule, nullptr);
    EXPECT_TRUE(rule->IsBool() && rule->boolean);
}

TEST(StateRecord, FindServerIgnoresAsciiCaseButNotThePort) {
    InstallerState state;
    state.linuxServers.push_back(ReadServer(R"("port":2222)"));
    state.linuxServers[0].host = "Srv.EXAMPLE";
    // Comparing addresses shows that the stored record itself comes back, so a change made through
    // the pointer reaches the list.
    EXPECT_EQ(state.FindServer("srv.example", 2222), &state.linuxServers[0]);
    EXPECT_EQ(state.FindServer("srv.example", 22), nullptr);
    // Only letter case is folded. A trailing dot makes a different host here, although DNS would
    // resolve both names alike.
    EXPECT_EQ(state.FindServer("srv.example.", 2222), nullptr);
    EXPECT_EQ(state.FindServer("srv-example", 2222), nullptr);
}

TEST(StateRecord, RemoveMatchingServersRemovesEveryMatchAndKeepsOrder) {
    InstallerState state;
    for (const char* host : {"a", "B", "c", "b"}) {
        LinuxServerEntry s;
        s.host = host;
        state.linuxServers.push_back(s);
    }
    state.linuxServers[2].port = 23;
    // Takes out B at index 1 and b at index 3, both on the default port 22; a and c close up in
    // their old order.
    state.RemoveMatchingServers("b", 22);
    ASSERT_EQ(state.linuxServers.size(), 2u);
    EXPECT_EQ(state.linuxServers[0].host, "a");
    EXPECT_EQ(state.linuxServers[1].host, "c");
}

TEST(StateRecord, UpsertReplacesAllTenFieldsInPlace) {
    InstallerState state = FullRecord();
    // Only code and version are set, so the stored service name, exe and other texts must come out
    // empty. A merge of the fields would keep them and fail the comparison below.
    InstalledProduct update;
    update.code = "brenvik.core";
    update.version = "3.3.0";
    state.UpsertProduct(update);
    ASSERT_EQ(state.products.size(), 2u);
    ExpectSameProduct(state.products[0], update);  // the fields the update leaves empty too
    EXPECT_EQ(state.products[1].code, "brenvik.desk");

    InstalledProduct added;
    added.code = "brenvik.new";
    state.UpsertProduct(added);
    ASSERT_EQ(state.products.size(), 3u);
    EXPECT_EQ(state.products[2].code, "brenvik.new");
    EXPECT_EQ(state.FindProduct("brenvik.NEW"), nullptr);  // codes match byte for byte
}

TEST(StateRecord, RemoveProductRemovesEveryRepeat) {
    // The repeat has to come from a parsed text, since UpsertProduct would replace the first
    // record and not add a second.
    InstallerState state = Read(R"({"products":[{"code":"a"},{"code":"b"},{"code":"a"}]})");
    state.RemoveProduct("a");
    ASSERT_EQ(state.products.size(), 1u);
    EXPECT_EQ(state.products[0].code, "b");
}

TEST(StateRecord, SshKeyListHasNoEmptyOrRepeatedEntries) {
    LinuxServerEntry server;
    // The empty text and the second SHA256:a change nothing, so two of the four calls add a key,
    // and the keys stay in the order they were first added.
    server.AddSshKey("");
    server.AddSshKey("SHA256:a");
    server.AddSshKey("SHA256:b");
    server.AddSshKey("SHA256:a");
    EXPECT_EQ(server.sshKeys, (std::vector<std::string>{"SHA256:a", "SHA256:b"}));
    EXPECT_FALSE(server.HasSshKey(""));
    EXPECT_TRUE(server.HasSshKey("SHA256:b"));
    server.RemoveSshKey("SHA256:a");
    EXPECT_EQ(server.sshKeys, (std::vector<std::string>{"SHA256:b"}));
}

}  // namespace
}  // namespace nv
