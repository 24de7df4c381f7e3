/*
 * Checks the library's text and header rules against fixed expected values: object and connection
 * names, security descriptors, and the region header check. The header cases run on ordinary heap
 * buffers, and the tests open no kernel object themselves. They share no state, so they can run in
 * any order.
 */
#include "corelink/plimb/plimb_names.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "corelink/plimb/plimb_region.h"
#include "corelink/plimb/plimb_security.h"

namespace nv {
namespace {

TEST(PlimbNamesTest, WhatMayNameAChannel) {
    const std::pair<std::wstring, bool> cases[] = {
        {L"", false},
        {L"   ", false},
        {L" \t\r\n", false},
        {L"a:b", false},
        {L"a\\b", false},
        {L"a|b", false},
        {L"a\x0007", false},
        {L"a/b", false},
        {L"a\"b", false},
        {L"a*b?", false},
        {L"<a>", false},
        {L"ba-core", true},
        {L"ba-ui-0123456789abcdef0123456789abcdef", true},
        {L" x ", true},
    };
    // The message narrows character by character, which loses nothing because the table holds only
    // ASCII.
    for (const auto& [name, ok] : cases)
        EXPECT_EQ(IsChannelName(name), ok) << std::string(name.begin(), name.end());
}

TEST(PlimbNamesTest, KernelObjectNames) {
    EXPECT_EQ(SectionObjectName(L"Global\\", L"ba-core"), L"Global\\plimb-memory-ba-core");
    EXPECT_EQ(MutexObjectName(L"", L"ba-core"), L"plimb-region-ba-core");
    EXPECT_EQ(SignalObjectName(L"", L"x-in"), L"plimb-signal-x-in");
}

TEST(PlimbNamesTest, ConnectionNameFromRandomBytes) {
    std::array<std::uint8_t, 16> bytes{};
    // Each step of 17 raises both hexadecimal digits by one: 10 is 0a, 27 is 1b. The last value,
    // 265, wraps to 9 and must appear as 09, so a dropped leading zero would show.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 17 + 10);
    EXPECT_EQ(ConnectionNameFromBytes(bytes), L"ba-ui-0a1b2c3d4e5f708192a3b4c5d6e7f809");
}

TEST(PlimbSecurityTest, DescriptorsOfTheFourModes) {
    // Modes 0 and 4 lie on either side of the three that have a descriptor; both give the empty
    // text.
    EXPECT_EQ(SecuritySddl(0, L"S-1-5-21-1", L"S-1-5-18"), L"");
    EXPECT_EQ(SecuritySddl(4, L"S-1-5-21-1", L"S-1-5-18"), L"");
    // Neither of the two SIDs passed in appears in the text of mode 1.
    EXPECT_EQ(SecuritySddl(1, L"S-1-5-21-1", L"S-1-5-18"),
              L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;SU)(A;;GA;;;IU)");
    // The program's own rings: the core's account instead of every service; the elevated copy's
    // rings keep the user out and carry a high label.
    EXPECT_EQ(SecuritySddl(2, L"S-1-5-21-1", L"S-1-5-80-9"),
              L"O:S-1-5-21-1D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x120007;;;S-1-5-80-9)(A;;0x120007;;;S-1-5-21-1)");
    EXPECT_EQ(SecuritySddl(3, L"S-1-5-21-1", L"S-1-5-80-9"),
              L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x120007;;;S-1-5-80-9)S:(ML;;NWNR;;;HI)");
}

TEST(PlimbRegionTest, HeaderChecks) {
    struct Case {
        const char* magic;
        std::int64_t stored;
        std::size_t view;
        std::int64_t requested;
        std::string error;
    } cases[] = {
        {"PLIMBMEM", 8192, 8192 + 64, 8192, ""},
        {"PLIMBMEM", 8192, 8192 + 64, -1, ""},
        {"PLIMBMEX", 8192, 8192 + 64, 8192, "it exists but is not a Plimb region."},
        {"PLIMBMEM", 8192, 32, 8192, "it exists but is not a Plimb region."},
        {"PLIMBMEM", 8192, 8192 + 64, 4096,
         "it already exists with a size of 8192 bytes, but 4096 bytes were requested."},
        {"PLIMBMEM", 0, 8192 + 64, -1,
         "it already exists with a size of 0 bytes, but -1 bytes were requested."},
        // A stored size beyond the mapped view is never believed.
        {"PLIMBMEM", 1 << 20, 8192 + 64, -1,
         "it already exists with a size of 1048576 bytes, but -1 bytes were requested."},
    };
    for (const Case& c : cases) {
        // At least 64 bytes are allocated so that the header can be written even for the 32-byte
        // case; the check is still told the shorter length.
        std::vector<std::uint8_t> view(std::max<std::size_t>(c.view, 64));
        std::memcpy(view.data(), c.magic, 8);
        std::memcpy(view.data() + 8, &c.stored, 8);
        // No valid payload size is negative, so a -5 that survives shows that a refused header
        // leaves the output untouched.
        std::int64_t payload = -5;
        EXPECT_EQ(CheckRegionHeader(view.data(), c.view, c.requested, payload), c.error);
        EXPECT_EQ(payload, c.error.empty() ? c.stored : -5);
    }
}

}  // namespace
}  // namespace nv
