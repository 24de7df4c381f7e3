#include "foundation/door_setting.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

struct BindCase {
    const char* bind;
    const char* expected;
};

TEST(DoorSettingNormalise, BindBecomesThisComputerOrAnyComputer) {
    const BindCase cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.5", "127.0.0.1"},
        {"127.000.000.001", "127.0.0.1"},
        {" \t127.255.255.255\r\n", "127.0.0.1"},
        {"::1", "127.0.0.1"},
        {"0:0:0:0:0:0:0:1", "127.0.0.1"},
        {"0000::0001", "127.0.0.1"},
        {"0.0.0.0", ""},
        {"10.0.0.1", ""},
        {"127.1", ""},
        {"127.0.0.256", ""},
        {"127.0.0.1.5", ""},
        {"127.0.0.0001", ""},
        {"127..0.1", ""},
        {"localhost", ""},
        {"::", ""},
        {":1", ""},                // not a literal: one group without "::"
        {":::1", ""},              // three colons count as two "::"
        {":0:0:0:0:0:0:0:1", ""},  // a lone colon in front is no literal
        {"0:0:0:0:0:0:0:0:1", ""},
        {"::ffff:127.0.0.1", ""},
        {"fe80::1", ""},
        {"", ""},
    };
    for (const BindCase& c : cases) {
        DoorSetting door{6000, c.bind, "a.example:6000"};
        door.Normalise();
        EXPECT_EQ(door.bind, c.expected) << "bind '" << c.bind << "'";
        EXPECT_EQ(door.port, 6000) << "bind '" << c.bind << "'";
    }
}

TEST(DoorSettingNormalise, AnnouncedIsEmptiedOnlyForThisComputer) {
    DoorSetting local{5801, "::1", "a.example:5801, b.example:5801"};
    local.Normalise();
    EXPECT_EQ(local.bind, "127.0.0.1");
    EXPECT_EQ(local.announced, "");

    DoorSetting any{5801, "192.168.1.4", " a.example:5801 "};
    any.Normalise();
    EXPECT_EQ(any.bind, "");
    EXPECT_EQ(any.announced, " a.example:5801 ");  // kept as it was, blanks included
}

TEST(DoorSettingNormalise, OnlyPortZeroBecomesTheDefault) {
    const std::int32_t cases[][2] = {{0, 5801}, {1, 1}, {65535, 65535}, {70000, 70000}, {-1, -1}};
    for (const auto& c : cases) {
        DoorSetting door{c[0], "", ""};
        door.Normalise();
        EXPECT_EQ(door.port, c[1]) << c[0];
    }
}

TEST(DoorSettingNormalise, WorksOnLooseFields) {
    std::int32_t port = 0;
    std::string bind = "127.9.9.9";
    std::string announced = "x:1";
    DoorSetting::Normalise(port, bind, announced);
    EXPECT_EQ(port, 5801);
    EXPECT_EQ(bind, "127.0.0.1");
    EXPECT_EQ(announced, "");
}

TEST(Ipv6Literal, FollowsTheGroupRules) {
    const std::pair<const char*, bool> cases[] = {
        {"2001:db8::1", true},
        {"1:2:3:4:5:6:7:8", true},
        {"1:2:3:4:5:6:7", false},
        {"1::2::3", false},
        {"::ffff:10.0.0.1", true},
        {"1:2:3:4:5:6:10.0.0.1", true},
        {"1:2:3:4:5:6:7:10.0.0.1", false},
        {"10.0.0.1::1", false},
        {":1:2:3:4:5:6:7:8", false},
        {"1:2:3:4:5:6:7:8:", false},
        {":1::2", false},
        {"1::2:", false},
        {"1::", true},
        {"12345::1", false},
        {"g::1", false},
        {"a", false},
        {"1.2.3.4", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(IsIpv6Literal(text), expected) << text;
}

}  // namespace
}  // namespace nv
