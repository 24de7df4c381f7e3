/*
 * Exercises named shared memory, signals and rings against real Windows kernel objects rather than
 * fakes. Objects get a random name, so runs cannot meet each other's leftovers. A second open of
 * the same name inside this process plays the other side of a connection, and what one side writes
 * or sets is checked through the other. Refusals are checked by their error text, and several
 * tests also check that the region object is left unmapped.
 */
#include "corelink/plimb/plimb_win.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstring>

namespace nv {
namespace {

// A channel name no other test (or test run) uses.
std::wstring UniqueName(const wchar_t* what) {
    // The random tail matters because these names are system-visible: a name still held by a
    // parallel run would turn a create into an open and upset the checks on `created`.
    return std::wstring(L"nv-test-") + what + L"-" + MakeConnectionName();
}

// Gives the handle's access list as SDDL text, or an empty string when either Windows call fails.
// `dacl` points into `descriptor`, so only the descriptor and the text are freed, both with
// LocalFree as their APIs require.
std::wstring DaclText(HANDLE handle) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return L"";
    }
    wchar_t* text = nullptr;
    std::wstring out;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &text, nullptr)) {
        out = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return out;
}

TEST(PlimbWinTest, ErrorTextOfAWindowsCode) {
    // The system's wording for code 5 depends on the display language, so only the tail is
    // compared: the number in brackets, with no full stop left before it. The size check keeps the
    // index `size() - 5` in range.
    const std::string text = PlimbErrorText(5);
    ASSERT_GT(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 4), " (5)");
    EXPECT_NE(text[text.size() - 5], '.');
    // A code without a system message falls back to a fixed text with the number in decimal:
    // 0x2A000001 is 704643073.
    EXPECT_EQ(PlimbErrorText(0x2A000001u), "Windows error (704643073)");
}

TEST(PlimbWinTest, ConnectionNamesAreRandomAndWellFormed) {
    const std::wstring a = MakeConnectionName();
    const std::wstring b = MakeConnectionName();
    EXPECT_NE(a, b);
    // 38 characters are the 6 of the prefix plus 32 lowercase hex digits; the search below starts
    // at 6 to skip the prefix.
    ASSERT_EQ(a.size(), 38u);
    EXPECT_EQ(a.substr(0, 6), L"ba-ui-");
    EXPECT_EQ(a.find_first_not_of(L"0123456789abcdef", 6), std::wstring::npos);
}

TEST(PlimbWinTest, RefusedNamesAndSizes) {
    PlimbRegion region;
    EXPECT_EQ(OpenOrCreateRegion(L"", L"a:b", 4096, 0, region).error,
              "The channel name a:b is not one a channel can have.");
    EXPECT_EQ(OpenOrCreateRegion(L"", L"", 4096, 0, region).error,
              "The channel name  is not one a channel can have.");
    // Here the name is acceptable, so the refusal can only come from the size of 0.
    EXPECT_EQ(OpenOrCreateRegion(L"", UniqueName(L"zero"), 0, 0, region).error,
              "A region needs at least one byte.");
    bool found = true;
    EXPECT_EQ(OpenRegion(L"", L"a|b", -1, false, region, found, false).error,
              "The channel name a|b is not one a channel can have.");
    EXPECT_FALSE(region.Mapped());
}

TEST(PlimbWinTest, MakeOpenAndCheckSizes) {
    const std::wstring name = UniqueName(L"region");
    bool found = true;
    PlimbRegion absent;
    // Absence is not an error: the result is ok with an empty text, and only `found` tells the
    // caller there is nothing to use. `found` starts as true so that the call has to clear it.
    const PlimbResult none = OpenRegion(L"", name, -1, false, absent, found, false);
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.error, "");
    EXPECT_FALSE(found);

    PlimbRegion made;
    ASSERT_TRUE(OpenOrCreateRegion(L"", name, 8192, 0, made).ok);
    EXPECT_TRUE(made.created);
    // `payloadSize` is the size asked for, while the view itself starts with the eight magic
    // bytes, so payload access goes through Payload().
    EXPECT_EQ(made.payloadSize, 8192);
    EXPECT_EQ(std::memcmp(made.view, "PLIMBMEM", 8), 0);

    PlimbRegion again;
    ASSERT_TRUE(OpenOrCreateRegion(L"", name, 8192, 0, again).ok);
    EXPECT_FALSE(again.created);
    again.Payload()[0] = 0x5A;
    EXPECT_EQ(made.Payload()[0], 0x5A);  // one section, two views

    // `again` is still mapped from the call above. The refused call must also drop that mapping,
    // which the check after it confirms.
    EXPECT_EQ(OpenOrCreateRegion(L"", name, 4096, 0, again).error,
              "Region " + PlimbUtf8(name) +
                  ": it already exists with a size of 8192 bytes, but 4096 bytes were requested.");
    EXPECT_FALSE(again.Mapped());
    PlimbRegion any;
    // A size of -1 accepts whatever size the region has, and the real one, 8192, comes back in
    // `payloadSize`.
    ASSERT_TRUE(OpenRegion(L"", name, -1, false, any, found, false).ok);
    EXPECT_TRUE(found);
    EXPECT_EQ(any.payloadSize, 8192);
}

TEST(PlimbWinTest, AConnectionsOwnRegionAndSignalMustBeNew) {
    const std::wstring name = UniqueName(L"own");
    PlimbRegion squatter;
    ASSERT_TRUE(OpenOrCreateRegion(L"", name, 2048, 0, squatter).ok);
    PlimbRegion own;
    // The last argument demands a new object. The size equals the existing one, so the refusal is
    // due to existence alone.
    const PlimbResult refused = OpenOrCreateRegion(L"", name, 2048, 0, own, true);
    EXPECT_EQ(refused.error, "The shared region plimb-memory-" + PlimbUtf8(name) +
                                 " exists already, so it is not this connection's own.");
    EXPECT_FALSE(own.Mapped());

    PlimbSignal first;
    // The region and the signal can share one channel name because each kind puts its own prefix
    // before it.
    ASSERT_TRUE(MakeSignal(L"", name, 0, squatter.Payload(), first).ok);
    PlimbSignal second;
    EXPECT_EQ(MakeSignal(L"", name, 0, squatter.Payload(), second, true).error,
              "The signal plimb-signal-" + PlimbUtf8(name) + " cannot be made: it exists already.");
    EXPECT_TRUE(MakeSignal(L"", name, 0, squatter.Payload(), second).ok);  // the core's end opens it
}

TEST(PlimbWinTest, ForeignAndUnfinishedSections) {
    const std::wstring name = UniqueName(L"foreign");
    // A section backed by the page file starts out zeroed, which is how a region looks between its
    // creation and the writing of its magic. Taking the name from SectionObjectName makes the
    // calls below meet this very object.
    HANDLE foreign = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                        SectionObjectName(L"", name).c_str());
    ASSERT_NE(foreign, nullptr);
    bool found = true;
    PlimbRegion region;
    // Not made yet: the magic is still 0.
    EXPECT_TRUE(OpenRegion(L"", name, -1, false, region, found, false).ok);
    EXPECT_FALSE(found);
    // A length of 0 maps the whole section, so the bytes written here are what the next open
    // reads.
    void* view = MapViewOfFile(foreign, FILE_MAP_WRITE, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    std::memcpy(view, "SOMEBODY", 8);
    const std::string text = "Region " + PlimbUtf8(name) + ": it exists but is not a Plimb region.";
    EXPECT_EQ(OpenRegion(L"", name, -1, false, region, found, false).error, text);
    // Open-or-create must refuse as well, and not overwrite somebody else's memory with a header
    // of its own.
    EXPECT_EQ(OpenOrCreateRegion(L"", name, 4032, 0, region).error, text);
    // The right magic with a size beyond the section is not believed.
    const std::int64_t huge = 1 << 30;
    // The size sits in the eight bytes after the magic. 1 << 30 is 1073741824, far more than the
    // 4096 bytes the section has.
    std::memcpy(static_cast<std::uint8_t*>(view) + 8, &huge, 8);
    std::memcpy(view, "PLIMBMEM", 8);
    EXPECT_EQ(OpenRegion(L"", name, -1, false, region, found, false).error,
              "Region " + PlimbUtf8(name) +
                  ": it already exists with a size of 1073741824 bytes, but -1 bytes were requested.");
    EXPECT_FALSE(region.Mapped());
    UnmapViewOfFile(view);
    CloseHandle(foreign);
}

TEST(PlimbWinTest, OwnersAndAccessListsOfTheModes) {
    // Mode 2 must make objects owned by the current user, mode 3 by S-1-5-32-544, the built-in
    // Administrators group. Windows restricts which owners a token may assign, so the second case
    // depends on the account running the test.
    std::wstring user;
    ASSERT_TRUE(ProcessUserSid(user).ok);
    const std::wstring core = CoreServiceSid();
    EXPECT_FALSE(core.empty());
    struct Case {
        int mode;
        std::wstring owner;
    } cases[] = {{2, user}, {3, L"S-1-5-32-544"}};
    for (const Case& c : cases) {
        const std::wstring name = UniqueName(L"mode");
        PlimbRegion region;
        const PlimbResult made = OpenOrCreateRegion(L"", name, 2048, c.mode, region, true);
        ASSERT_TRUE(made.ok) << made.error;
        PlimbRegion reader;
        bool found = false;
        ASSERT_TRUE(OpenRegion(L"", name, 2048, false, reader, found, true).ok);
        ASSERT_TRUE(found);
        std::wstring owner;
        // Owner and access list are read through the second handle, as a peer checking the object
        // would see them.
        ASSERT_TRUE(ReadObjectOwner(reader.section, owner).ok);
        EXPECT_EQ(owner, c.owner) << c.mode;
        const std::wstring dacl = DaclText(reader.section);
        // No entry for every service (SU) or interactive logon; the core's own account instead.
        EXPECT_EQ(dacl.find(L";;;SU)"), std::wstring::npos) << dacl;
        EXPECT_EQ(dacl.find(L";;;IU)"), std::wstring::npos) << dacl;
        // In SDDL a P before the first entry marks a protected list, which takes no inherited
        // entries. This check also catches an empty text from DaclText, which the two searches
        // above would let pass.
        EXPECT_NE(dacl.find(L"P("), std::wstring::npos) << dacl;
        // The elevated copy's rings leave the user out.
        EXPECT_EQ(dacl.find(L";;;" + user + L")") != std::wstring::npos, c.mode == 2) << dacl;
    }
}

TEST(PlimbWinTest, ModesWithoutADescriptor) {
    for (const int mode : {0, 7}) {
        // The text starts as "x" so that the empty result has to be written by the call. A null
        // attributes pointer makes Windows apply its default security.
        std::wstring sddl = L"x";
        ASSERT_TRUE(SecurityDescriptorText(mode, sddl).ok);
        EXPECT_EQ(sddl, L"");
        PlimbSecurityAttributes attributes;
        ASSERT_TRUE(MakeSecurityAttributes(mode, attributes).ok);
        EXPECT_EQ(attributes.Get(), nullptr);
    }
    PlimbSecurityAttributes bad;
    const PlimbResult refused = bad.FromSddl(L"D:P(nonsense)");
    EXPECT_EQ(refused.error.rfind("The security descriptor D:P(nonsense) was refused: ", 0), 0u)
        << refused.error;
}

// A ring in a region, written through one view and read through another, with the signal that
// wakes its reader: the same paths two processes take.
TEST(PlimbWinTest, RingAcrossTwoViewsWithItsSignal) {
    const std::wstring name = UniqueName(L"ring");
    PlimbRegion made;
    ASSERT_TRUE(OpenOrCreateRegion(L"", name, 1024 + 1024, 0, made, true).ok);
    PlimbRing readerRing;
    // Both ends attach to the same memory with the same 1024, each passing its own region's
    // `created` flag.
    ASSERT_TRUE(AttachRing(made.Payload(), made.payloadSize, 1024, readerRing, made.created).ok);
    PlimbSignal readerSignal;
    ASSERT_TRUE(MakeSignal(L"", name, 0, readerRing.header, readerSignal, true).ok);

    PlimbRegion opened;
    bool found = false;
    ASSERT_TRUE(OpenRegion(L"", name, 2048, true, opened, found, false).ok);
    PlimbRing writerRing;
    ASSERT_TRUE(AttachRing(opened.Payload(), opened.payloadSize, 1024, writerRing, opened.created).ok);
    PlimbSignal writerSignal;
    ASSERT_TRUE(OpenSignal(L"", name, writerRing.header, writerSignal));

    // The thread borrows these locals by pointer, so it must finish before the test returns.
    std::pair<PlimbRing*, PlimbSignal*> writer{&writerRing, &writerSignal};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* w = static_cast<std::pair<PlimbRing*, PlimbSignal*>*>(p);
            // The pause gives the reader time to start waiting, so that the signal is likely to be
            // what wakes it.
            Sleep(50);
            const std::uint8_t frame[] = {0x3E, 1, 2, 3};
            return static_cast<DWORD>(PushFrame(*w->first, w->second, frame).code);
        },
        &writer, 0, nullptr);
    std::vector<std::uint8_t> got;
    // The limit is a point in time, not a duration: now plus ten seconds. The callback copies the
    // frame into `got` so it can be compared after the call.
    const ChannelResult result = AwaitRingFrame(readerRing, &readerSignal, RingNowMs() + 10000, [&](auto f) {
        got.assign(f.begin(), f.end());
        return true;
    });
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0x3E, 1, 2, 3}));
}

}  // namespace
}  // namespace nv
