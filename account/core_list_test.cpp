// Reading the live core list, finding a server's core in it and wording that core's status line.
#include <gtest/gtest.h>

#include "account/core_list.h"
#include "testing/http_answer.h"

namespace nv {
namespace {

using test::AnswerOf;

// Checks the parsing, matching and wording rules on hand-built data, without a network. AnswerOf
// supplies the HTTP answers for ParseCoreList, while Entry and Server build the two sides that the
// lookup and the status row compare. Expected texts repeat the production wording and separator in
// full, so a change of wording has to be made here too. Each test builds its own data, but later
// steps within a test often alter what earlier steps left.
const std::string kDot = " \xC2\xB7 ";

// The default platform lets an entry take part in matching by host; tests pass another one to keep
// it out.
CoreListEntry Entry(std::string id, std::string hostName, std::string platform = "linux-x64") {
    CoreListEntry entry;
    entry.workstationId = std::move(id);
    entry.hostName = std::move(hostName);
    entry.platform = std::move(platform);
    return entry;
}

// The defaults describe a server with no id and nothing installed, so a test naming just a host
// exercises the match by host.
LinuxServerEntry Server(std::string host, std::string id = {}, std::string version = {},
                        std::string status = {}) {
    LinuxServerEntry server;
    server.host = std::move(host);
    server.workstationId = std::move(id);
    server.version = std::move(version);
    server.status = std::move(status);
    return server;
}

TEST(CoreListTest, UnusableIdsAreSkippedAndTheRestKept) {
    // One character over the limit of 100.
    const std::string longId(101, 'a');
    CoreList list = ParseCoreList(Auth(), AnswerOf(200, R"({"cores":[
        {"workstationId":"ok-1","name":"n","hostName":"h","ip":"1.2.3.4","platform":"linux-x64","version":"2.1",
         "connected":true,"lastSeenUtc":"t","registered":"true","switchedOff":true,"signedInBy":"you"},
        {"workstationId":")" + longId + R"("},
        {"workstationId":"a.b"},
        {"workstationId":"caf\u00e9"},
        {"name":"no id"},
        7,
        {"workstationId":"ok_2"}]})"));
    // Five unusable items, one of them a bare number, do not make the whole list Failed.
    EXPECT_EQ(list.kind, CoreListKind::Live);
    ASSERT_EQ(list.entries.size(), 2u);
    const CoreListEntry& first = list.entries[0];
    EXPECT_EQ(first.workstationId, "ok-1");
    EXPECT_EQ(first.ip, "1.2.3.4");
    EXPECT_TRUE(first.connected);
    EXPECT_FALSE(first.registered);  // a string is not a JSON true
    EXPECT_TRUE(first.switchedOff);
    EXPECT_EQ(first.signedInBy, "you");
    EXPECT_EQ(list.entries[1].workstationId, "ok_2");
}

TEST(CoreListTest, RefusalsBecomeKindsAndReasons) {
    struct Case {
        int status;
        const char* body;
        CoreListKind kind;
        const char* reason;
    };
    // The two 404 rows differ just in the body, which decides between NotOffered and Failed.
    // "oops" is not JSON, so its reason is built from the status. The last two 200 rows separate a
    // wrong type for cores from an empty array.
    const Case cases[] = {
        {404, "", CoreListKind::NotOffered, "status_404"},
        {404, R"({"reason":"gone"})", CoreListKind::Failed, "gone"},
        {401, "", CoreListKind::SignInNeeded, "status_401"},
        {403, R"({"reason":"installer_proof"})", CoreListKind::Failed, "installer_proof"},
        {500, "oops", CoreListKind::Failed, "status_500"},
        {200, "[]", CoreListKind::Failed, "unreadable"},
        {200, R"({"cores":{}})", CoreListKind::Failed, "unreadable"},
        {200, R"({"cores":[]})", CoreListKind::Live, ""},
        {0, "", CoreListKind::Unreachable, "unreachable"},
    };
    for (const Case& c : cases) {
        // Names the status and body of the row in a failure message, since the expectations are
        // shared by all rows.
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        CoreList list = ParseCoreList(Auth(), AnswerOf(c.status, c.body));
        EXPECT_EQ(list.kind, c.kind);
        EXPECT_EQ(list.reason, c.reason);
    }
    HttpAnswer refused;
    // The status stays at its default, which has to be 0 for the certificate reason to be chosen.
    refused.certificateRejected = true;
    EXPECT_EQ(ParseCoreList(Auth(), refused).reason, "certificate");
}

TEST(CoreListTest, AServerWithoutIdMatchesOneLinuxEntryByHostIgnoringCase) {
    // Both entries have the same host. The Windows one must be dropped before matches are counted,
    // or the result would be ambiguous and empty.
    std::vector<CoreListEntry> entries = {Entry("w1", "Srv.Example"), Entry("w2", "srv.example", "win-x64")};
    std::optional<CoreListEntry> found = FindCoreListEntry(Server("SRV.example"), entries);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->workstationId, "w1");
    // An entry that does not tell its platform still matches.
    entries[0].platform = "";
    EXPECT_TRUE(FindCoreListEntry(Server("srv.example"), entries));

    // A second Linux entry with that host as its ip: ambiguous, so none.
    CoreListEntry second = Entry("w3", "other");
    second.ip = "srv.example";
    entries.push_back(second);
    EXPECT_FALSE(FindCoreListEntry(Server("srv.example"), entries));
    // Windows entries never match by host.
    EXPECT_FALSE(FindCoreListEntry(Server("x"), {Entry("w9", "x", "win-x64")}));
}

TEST(CoreListTest, AKnownIdMissingFromTheListGivesTheSavedStatusAndNotesIt) {
    CoreList list;
    list.kind = CoreListKind::Live;
    // The host is the same and the id differs, so this fails if a known id ever falls back to
    // matching by host.
    list.entries = {Entry("someone-else", "srv")};
    CoreRowStatus status = DescribeServerCore(Server("srv", "mine", "2.0", "choose"), list, "", "");
    EXPECT_FALSE(status.live);
    EXPECT_EQ(status.headline, "Core 2.0" + kDot + "locked");
    EXPECT_EQ(status.tone, 1);
    EXPECT_EQ(status.details, "As saved at the last ssh contact: Norvale does not know this core");
}

TEST(CoreListTest, ALiveEntryGivesOnlineStateSignInAndNewerVersion) {
    CoreList list;
    list.kind = CoreListKind::Live;
    CoreListEntry entry = Entry("w1", "srv");
    entry.version = "2.0";
    entry.connected = true;
    entry.registered = true;
    entry.signedInBy = "you";
    list.entries = {entry};
    // The saved 1.9 differs from the listed 2.0 to show which one reaches the headline. With no
    // newest version given, no update part is added.
    CoreRowStatus status = DescribeServerCore(Server("srv", "w1", "1.9"), list, "", "");
    EXPECT_TRUE(status.live);
    EXPECT_EQ(status.headline, "Core 2.0" + kDot + "online");
    EXPECT_EQ(status.tone, 0);
    EXPECT_EQ(status.details, "Registered" + kDot + "Signed in as you");

    // Going offline brings in the last-seen part, and the empty signedInBy brings in the caller's
    // text.
    list.entries[0].connected = false;
    list.entries[0].signedInBy = "";
    list.entries[0].lastSeenUtc = "2026-03-01T10:20:30Z";
    // The server has no saved version now, so the 2.0 in the headline can come just from the
    // entry.
    status = DescribeServerCore(Server("srv", "w1"), list, "2.1", "Someone is signed in");
    EXPECT_EQ(status.headline, "Core 2.0" + kDot + "offline");
    EXPECT_EQ(status.tone, 1);
    // The order is part of the check: registration, sign-in, last seen, update.
    EXPECT_EQ(status.details, "Registered" + kDot + "Someone is signed in" + kDot +
                                  "last seen 2026-03-01 10:20 UTC" + kDot + "Update to 2.1 available");
    EXPECT_EQ(status.newerVersion, "2.1");
}

TEST(CoreListTest, SavedStatusNotesWhyTheListDidNotHelp) {
    // A default list is NotAsked, which uses the general note.
    CoreList list;
    EXPECT_EQ(DescribeServerCore(Server("srv", "", "2.0", "activated"), list, "", "").details,
              "As saved at the last ssh contact: sign in to see it live");
    list.kind = CoreListKind::Unreachable;
    CoreRowStatus status = DescribeServerCore(Server("srv", "", "2.0", "activated"), list, "", "x");
    EXPECT_EQ(status.headline, "Core 2.0" + kDot + "activated");
    EXPECT_EQ(status.tone, 0);
    EXPECT_EQ(status.details, "x" + kDot + "As saved at the last ssh contact: Norvale cannot be reached");
    // Without a version or id the row is settled before the list's kind matters.
    EXPECT_EQ(DescribeServerCore(Server("srv"), list, "", "x").headline, "Not installed");
}

TEST(CoreListTest, LastSeenKeepsDateHoursAndMinutes) {
    EXPECT_EQ(FormatLastSeen("2026-03-01T10:20:30.5Z"), "2026-03-01 10:20 UTC");
    // Exactly 16 characters, the shortest accepted form, with a space in place of the T.
    EXPECT_EQ(FormatLastSeen("2026-03-01 10:20"), "2026-03-01 10:20 UTC");
    EXPECT_EQ(FormatLastSeen("2026-3-01T10:20:30Z"), "");
    EXPECT_EQ(FormatLastSeen("yesterday"), "");
}

TEST(CoreListTest, KnownCoresListThisComputerFirstAndEachIdOnce) {
    std::vector<KnownCore> known =
        CollectKnownCores({Server("a", "same"), Server("b", "same"), Server("c")}, "");
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].label, "a");
    known = CollectKnownCores({Server("a", "w")}, "here");
    ASSERT_EQ(known.size(), 2u);
    EXPECT_EQ(known[0].workstationId, "here");
    EXPECT_EQ(known[0].label, "");
}

}  // namespace
}  // namespace nv
