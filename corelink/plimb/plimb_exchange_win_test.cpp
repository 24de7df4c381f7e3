// Two processes exchange frames through the channel library: this test plays the client with the
// library's regions, rings and signals, and nv-test-core.exe plays the core with the same library
// and frames of its own, in the ring states that matter: filler and wrap, a full ring, an
// incomplete entry that blocks the ones behind it, and a writer that died with an entry reserved.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "corelink/plimb/plimb_win.h"
#include "testing/test_core.h"
#include "testing/test_core_frames.h"

namespace nv {
namespace {

using testcore::Bytes;
using testcore::CoreFrame;
using testcore::Writer;

// The client's end of one connection, built straight on the library.
struct Client {
    PlimbRegion core, in, out;
    PlimbRing coreRing, inRing, outRing;
    PlimbSignal coreSignal, inSignal, outSignal;
    std::wstring connection = MakeConnectionName();

    ::testing::AssertionResult Connect(const std::wstring& channel, std::int32_t inCapacity = 1 << 16,
                                       std::int32_t outCapacity = 1 << 16,
                                       const std::wstring& prefix = L"Global\\") {
        bool found = false;
        PlimbResult r = OpenRegion(prefix, channel, 65536 + 1024, true, core, found, false);
        if (!r.ok || !found)
            return ::testing::AssertionFailure() << "core region: " << r.error;
        r = AttachRing(core.Payload(), core.payloadSize, 65536, coreRing, core.created);
        if (!r.ok)
            return ::testing::AssertionFailure() << r.error;
        OpenSignal(prefix, channel, coreRing.header, coreSignal);
        for (auto [suffix, capacity, region, ring, signal] :
             {std::tuple{L"-in", inCapacity, &in, &inRing, &inSignal},
              std::tuple{L"-out", outCapacity, &out, &outRing, &outSignal}}) {
            r = OpenOrCreateRegion(L"", connection + suffix, capacity + 1024, 0, *region, true);
            if (r.ok)
                r = AttachRing(region->Payload(), region->payloadSize, capacity, *ring, region->created);
            if (r.ok)
                r = MakeSignal(L"", connection + suffix, 0, ring->header, *signal, true);
            if (!r.ok)
                return ::testing::AssertionFailure() << r.error;
        }
        const ChannelResult hello =
            PushFrame(coreRing, &coreSignal, testcore::HelloFrame(PlimbUtf8(connection)));
        if (!hello.Ok())
            return ::testing::AssertionFailure() << hello.text;
        return ::testing::AssertionSuccess();
    }

    ChannelResult Send(const Bytes& frame) { return PushFrame(inRing, &inSignal, frame); }

    // Reads "-out" until a frame of the kind arrives; every frame read lands in seen.
    ChannelResult Await(std::uint8_t kind, std::vector<CoreFrame>& seen, std::uint64_t ms = 10000) {
        return AwaitRingFrame(outRing, &outSignal, RingNowMs() + ms, [&](std::span<const std::uint8_t> f) {
            seen.push_back(testcore::DecodeCoreFrame(Bytes(f.begin(), f.end())));
            return f[0] == kind;
        });
    }
};

Bytes NameCommand(std::int64_t id, const std::string& name) {
    return Writer(testcore::CommandFrame(testcore::kExtended, testcore::kName))
        .Int64("commandId", id)
        .Text("name", name)
        .Done();
}

// In the Global namespace with signals, and in the session namespace without them (both ends
// then poll).
TEST(PlimbExchangeTest, AttachAcrossTwoProcesses) {
    for (const auto& [arguments, prefix] :
         {std::pair<std::wstring, std::wstring>{L"", L"Global\\"},
          std::pair<std::wstring, std::wstring>{L"--session --no-signal", L""}}) {
        TestCore core(arguments + L" --logged-in=user@example.com");
        ASSERT_TRUE(core.Started());
        Client client;
        ASSERT_TRUE(client.Connect(core.Channel(), 1 << 16, 1 << 16, prefix));
        EXPECT_EQ(client.coreSignal.event != nullptr, prefix == L"Global\\");
        ASSERT_TRUE(client.Send(testcore::AttachFrame("user@example.com", "", "installer")).Ok());
        std::vector<CoreFrame> seen;
        const ChannelResult r = client.Await(testcore::kAttachAnswer, seen);
        ASSERT_EQ(r.code, 0) << r.text;
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].kind, testcore::kSnapshot);
        EXPECT_EQ(seen[1].record.Number("attached"), 1);
        EXPECT_EQ(seen[1].record.Find("account")->record.size(), 2u);
        ASSERT_TRUE(client.Send({testcore::kGoodbye}).Ok());
        EXPECT_TRUE(core.WaitForLine("<- goodbye", 5000));
        const auto lines = core.Transcript();
        const std::string hello = "<- hello connection=\"" + PlimbUtf8(client.connection) + "\"";
        EXPECT_NE(std::find(lines.begin(), lines.end(), hello), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "<- attach eMail=\"user@example.com\" password=\"\" product=\"installer\""),
                  lines.end());
    }
}

// Small rings in both directions: a hundred commands and answers of varying sizes wrap each ring
// many times, behind fillers at every offset.
TEST(PlimbExchangeTest, FillersAndWrapsInBothDirections) {
    TestCore core;
    ASSERT_TRUE(core.Started());
    Client client;
    ASSERT_TRUE(client.Connect(core.Channel(), 1024, 1024));
    for (int i = 1; i <= 100; ++i) {
        const std::string name(static_cast<std::size_t>(1 + (i * 37) % 90), static_cast<char>('a' + i % 26));
        ASSERT_TRUE(client.Send(NameCommand(i, name)).Ok()) << i;
        std::vector<CoreFrame> seen;
        const ChannelResult r = client.Await(testcore::kCompleted, seen);
        ASSERT_EQ(r.code, 0) << r.text;
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].record.Number("commandId"), i);
        EXPECT_EQ(seen[0].record.Number("outcome"), 0);
    }
    EXPECT_GT(RingReadCursor(client.outRing), 4u * 1024);  // the answers went round several times
    EXPECT_TRUE(core.WaitForLine("<- command 23 commandId=100 name=", 5000));
}

// A core that does not read for a while: the client's ring fills to capacity, refuses the next
// frame with code 5, and takes it once the core has read.
TEST(PlimbExchangeTest, AFullRingRefusesUntilTheCoreReads) {
    TestCore core(L"--stall-ms=1500");
    ASSERT_TRUE(core.Started());
    Client client;
    ASSERT_TRUE(client.Connect(core.Channel(), 1024, 65536));
    int sent = 0;
    ChannelResult r;
    while ((r = client.Send(NameCommand(sent + 1, std::string(40, 'x')))).Ok())
        ++sent;
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.text, "The core is not keeping up: its ring is full.");
    // 65-byte frames take 80-byte entries: twelve fit, and the filler the next one would need has no
    // room at the start while the core has read nothing.
    EXPECT_EQ(sent, 12);
    for (int i = 1; i <= sent; ++i) {
        std::vector<CoreFrame> seen;
        ASSERT_EQ(client.Await(testcore::kCompleted, seen).code, 0) << i;
        EXPECT_EQ(seen.back().record.Number("commandId"), i);
    }
    EXPECT_TRUE(client.Send(NameCommand(99, "again")).Ok());
}

// The core reserves an entry before it answers the attach and completes it later: the answers
// behind it stay unread until then, and then come in reservation order.
TEST(PlimbExchangeTest, AnIncompleteEntryBlocksTheAnswersBehindIt) {
    TestCore core(L"--hold-entry-ms=400");
    ASSERT_TRUE(core.Started());
    Client client;
    ASSERT_TRUE(client.Connect(core.Channel()));
    ASSERT_TRUE(client.Send(testcore::AttachFrame("", "", "installer")).Ok());
    std::vector<CoreFrame> seen;
    ASSERT_EQ(client.Await(testcore::kAttachAnswer, seen).code, 0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].kind, testcore::kSnapshot);
    EXPECT_TRUE(seen[0].record.fields.empty());  // the held one-byte snapshot
    EXPECT_FALSE(seen[1].record.fields.empty());
    EXPECT_EQ(seen[2].kind, testcore::kAttachAnswer);
    const auto lines = core.Transcript();
    const auto held = std::find(lines.begin(), lines.end(), "fault: the held entry completed");
    ASSERT_NE(held, lines.end());
}

// The core dies with an entry of "-out" reserved: the reader does not spin until its deadline but
// reports the blocked ring.
TEST(PlimbExchangeTest, AWriterThatDiedWithAnEntryReservedIsReported) {
    TestCore core(L"--dead-writer");
    ASSERT_TRUE(core.Started());
    Client client;
    ASSERT_TRUE(client.Connect(core.Channel()));
    ASSERT_TRUE(client.Send(testcore::AttachFrame("", "", "installer")).Ok());
    ASSERT_TRUE(core.WaitForExit(10000));
    std::vector<CoreFrame> seen;
    const ChannelResult r = client.Await(testcore::kAttachAnswer, seen, 60000);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.text, kRingStuckText);
    EXPECT_TRUE(seen.empty());
}

std::uint64_t Word(const PlimbRegion& region, std::size_t offset) {
    std::uint64_t v;
    std::memcpy(&v, region.Payload() + offset, 8);
    return v;
}

// The variants the test core can be started in: where its objects live, who owns them, whether it
// has a signal, and what its runtime block says.
TEST(TestCoreVariantsTest, RuntimeBlockOwnersAndSignal) {
    std::wstring user;
    ASSERT_TRUE(ProcessUserSid(user).ok);
    struct Case {
        std::wstring arguments;
        std::wstring prefix;
        std::wstring owner;
        bool signal;
        const char* magic;
        std::uint64_t format;
        std::uint64_t published;
        bool beats;
    } cases[] = {
        {L"", L"Global\\", L"S-1-5-32-544", true, "NVBARUN1", 2, 1, true},
        {L"--owner=SY", L"Global\\", L"S-1-5-18", true, "NVBARUN1", 2, 1, true},
        {L"--owner=user --session --no-signal", L"", user, false, "NVBARUN1", 2, 1, true},
        {L"--wrong-magic --wrong-format --unpublished --frozen-heartbeat", L"Global\\", L"S-1-5-32-544", true,
         "NVBARUN0", 3, 0, false},
    };
    for (const Case& c : cases) {
        TestCore core(c.arguments);
        ASSERT_TRUE(core.Started()) << PlimbUtf8(c.arguments);
        PlimbRegion runtime;
        bool found = false;
        ASSERT_TRUE(OpenRegion(c.prefix, core.Channel() + L"-runtime", -1, false, runtime, found, true).ok);
        ASSERT_TRUE(found) << PlimbUtf8(c.arguments);
        std::wstring owner;
        ASSERT_TRUE(ReadObjectOwner(runtime.section, owner).ok);
        EXPECT_EQ(owner, c.owner);
        EXPECT_EQ(std::memcmp(runtime.Payload(), c.magic, 8), 0);
        EXPECT_EQ(Word(runtime, 8), c.format);
        EXPECT_EQ(Word(runtime, 48), c.published);
        const std::uint64_t first = Word(runtime, 56);
        Sleep(300);
        EXPECT_EQ(Word(runtime, 56) != first, c.beats) << PlimbUtf8(c.arguments);
        PlimbSignal signal;
        EXPECT_EQ(OpenSignal(c.prefix, core.Channel(), runtime.Payload(), signal), c.signal);
    }
}

}  // namespace
}  // namespace nv
