/*
 * Pins down how a door setting is brought to its canonical form, how ports and addresses typed by
 * a user are judged, and how the result is summed up in one line. The tables pair an input with
 * its expected result; a refusal stands there as false, as port 0 or as an empty text, depending
 * on the function tested. Every test builds its own settings and shares nothing with the others,
 * so they can run in any order.
 */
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
        // Port 6000 is neither 0 nor the default, so the port check below shows that a port
        // already set survives whatever the bind turns into.
        DoorSetting door{6000, c.bind, "a.example:6000"};
        door.Normalise();
        EXPECT_EQ(door.bind, c.expected) << "bind '" << c.bind << "'";
        EXPECT_EQ(door.port, 6000) << "bind '" << c.bind << "'";
    }
}

// A door that answers this computer only has nothing to announce, so the list goes even when its
// addresses are well formed.
TEST(DoorSettingNormalise, AnnouncedIsEmptiedOnlyForThisComputer) {
    DoorSetting local{5801, "::1", "a.example:5801, b.example:5801"};
    local.Normalise();
    EXPECT_EQ(local.bind, "127.0.0.1");
    EXPECT_EQ(local.announced, "");

    // A specific network address is not loopback, so the bind becomes empty and the announced text
    // must survive.
    DoorSetting any{5801, "192.168.1.4", " a.example:5801 "};
    any.Normalise();
    EXPECT_EQ(any.bind, "");
    EXPECT_EQ(any.announced, " a.example:5801 ");  // kept as it was, blanks included
}

TEST(DoorSettingNormalise, OnlyPortZeroBecomesTheDefault) {
    // Normalise replaces 0 and checks no range: 70000 and -1 come out unchanged. Refusing such
    // ports is the work of ParseDoorPortText.
    const std::int32_t cases[][2] = {{0, 5801}, {1, 1}, {65535, 65535}, {70000, 70000}, {-1, -1}};
    for (const auto& c : cases) {
        DoorSetting door{c[0], "", ""};
        door.Normalise();
        EXPECT_EQ(door.port, c[1]) << c[0];
    }
}

// The static form changes the caller's three variables in place and follows the same rules as the
// member: port 0, a loopback bind and an announced text are all rewritten in one call.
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

// Port 0 in a row means refused. The limit of five digits counts leading zeros, so "00080" gives
// 80 while "000080" is refused although its value is the same.
TEST(DoorPortText, AcceptsOneTo65535WithBlanksAround) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"8080", 8080}, {" 8080\t", 8080}, {"00080", 80}, {"1", 1}, {"65535", 65535},
        {"0", 0},       {"65536", 0},      {"1e3", 0},    {"", 0},  {"000080", 0},
        {"-1", 0},      {"80 80", 0},      {"+80", 0},
    };
    for (const auto& [text, port] : cases) {
        // Starting from 1234, a port that appears in no row, lets the last check tell an untouched
        // setting from one overwritten on failure.
        DoorSetting setting{1234, "", ""};
        const std::string error = ParseDoorPortText(text, setting);
        EXPECT_EQ(error, port == 0 ? kPortRangeText : "") << "'" << text << "'";
        EXPECT_EQ(setting.port, port == 0 ? 1234 : port) << "'" << text << "'";
    }
}

TEST(AnnouncedAddress, TakesTheDoorsPortAndBracketsIpv6) {
    struct Case {
        const char* typed;
        const char* normal;  // empty: refused with the text naming the address as typed
    };
    // 256 bytes of host and the 5 of ":5801" make 261, one over the limit of 260.
    const std::string longHost(256, 'a');
    const Case cases[] = {
        {"desk.example", "desk.example:5802"},
        {"desk.example:7000", "desk.example:7000"},
        {"203.0.113.5", "203.0.113.5:5802"},
        {"2001:db8::5", "[2001:db8::5]:5802"},
        {"[2001:db8::5]", "[2001:db8::5]:5802"},
        {"[2001:db8::5]:7000", "[2001:db8::5]:7000"},
        {"my_host-1.lan", "my_host-1.lan:5802"},
        {"a:b:c", ""},  // two colons that are no IPv6 literal
        {"desk.example:0", ""},
        {"desk.example:70000", ""},
        {"desk/x.example", ""},
        {"d\xC3\xA9sk.example", ""},  // a letter outside ASCII
        {"[zz::1]", ""},
        {"[]:5801", ""},
        {":5801", ""},
    };
    // The door's port is 5802 here, not the default 5801, so an appended port can only have come
    // from the argument.
    for (const Case& c : cases) {
        std::string out;
        const std::string error = NormaliseAnnouncedAddress(c.typed, 5802, out);
        // An empty expected form marks a refusal. In that case only the error text is checked;
        // what `out` holds then is left open.
        if (*c.normal != 0) {
            EXPECT_EQ(error, "") << c.typed;
            EXPECT_EQ(out, c.normal) << c.typed;
        } else {
            EXPECT_EQ(error, AddressErrorText(c.typed)) << c.typed;
        }
    }
    // 261 bytes in all are one too many (256 + ":5801"); 260 pass.
    std::string out;
    EXPECT_EQ(NormaliseAnnouncedAddress(longHost + ":5801", 5801, out), AddressErrorText(longHost + ":5801"));
    EXPECT_TRUE(IsReachableAddress(std::string(255, 'a') + ":5801"));
    EXPECT_EQ(AddressErrorText("x:y:z"),
              "'x:y:z' is not an address other computers can reach: a name or an address, and a port "
              "from 1 to 65535.");
}

// Neighbouring separators make no empty entries: ";;" and the tab between b:2 and c count as one
// cut, and the blanks and comma at the end add nothing.
TEST(AnnouncedAddress, ListIsCutAtBlanksCommasAndSemicolons) {
    EXPECT_EQ(SplitAnnouncedList(" a:1,b:2;;\tc\r\nd , "),
              (std::vector<std::string>{"a:1", "b:2", "c", "d"}));
    EXPECT_TRUE(SplitAnnouncedList(" ,; ").empty());
}

TEST(DoorSummary, ShortForTheDefaultLongOtherwise) {
    // The short form with a comma belongs to the full default only. Changing the port, the bind or
    // the announced text switches to the form with middle dots, written here as their UTF-8 bytes
    // C2 B7.
    const std::pair<DoorSetting, const char*> cases[] = {
        {{5801, "", ""}, "Data door: port 5801, any computer"},
        {{5801, "127.0.0.1", ""}, "Data door: port 5801 \xC2\xB7 this computer only"},
        {{5802, "", ""}, "Data door: port 5802 \xC2\xB7 any computer"},
        {{5801, "", "a.example:5801, b.example:5801"},
         "Data door: port 5801 \xC2\xB7 any computer \xC2\xB7 announced as a.example:5801, b.example:5801"},
    };
    for (const auto& [setting, text] : cases)
        EXPECT_EQ(DescribeDoorSetting(setting), text);
}

}  // namespace
}  // namespace nv
