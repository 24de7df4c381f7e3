/*
 * Checks how product entries and whole lists are read, by parsing small JSON documents built in
 * memory. EntryText starts from one valid archive entry and applies a test's overrides, ParseText
 * turns the text into a Json value, and ParseOne runs ParseProduct on that and returns verdict,
 * product and reason together. Tests of whole lists join EntryText results by hand and call
 * ParseManifest directly. Refusal reasons are compared word for word, so a new wording in the
 * parser has to be made here as well.
 */
#include "products/catalog.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nv {
namespace {

// Parentheses are needed: with braces this would be a list of two characters instead of 64 times
// 'a', and the base entry would fail the sha256 check.
const std::string kSha = std::string(64, 'a');

// Members of a valid archive entry as raw JSON texts. Overrides replace a
// member, or remove it when their text is empty.
using Members = std::vector<std::pair<std::string, std::string>>;

// An empty `base` stands for the default entry. Texts go into the output unquoted, so a JSON
// string brings its own quotes: {"code", "7"} gives the number 7, {"code", "\"7\""} the string.
std::string EntryText(const Members& overrides, Members base = {}) {
    if (base.empty()) {
        base = {{"code", "\"brenvik.desk\""},
                {"name", "\"Brenvik Desk\""},
                {"type", "\"archive\""},
                {"version", "\"2.1.0\""},
                {"url", "\"https://dl.example/desk.zip\""},
                {"sha256", "\"" + kSha + "\""},
                {"signature", "\"sig\""},
                {"size", "1000"}};
    }
    // A replaced member keeps its place in the entry. Overrides apply in order, so a later one for
    // the same name wins.
    for (const auto& [name, text] : overrides) {
        bool replaced = false;
        for (auto& member : base) {
            if (member.first == name) {
                member.second = text;
                replaced = true;
            }
        }
        // New names go to the end. One with an empty text is added too, but the writing loop below
        // leaves it out.
        if (!replaced)
            base.emplace_back(name, text);
    }
    std::string out = "{";
    for (const auto& [name, text] : base) {
        // Only an empty text removes the member; a present but empty JSON string has the text
        // "\"\"" and is written.
        if (text.empty())
            continue;
        // Looking at what is already written, not at the index, keeps the commas right when the
        // first member is removed, as {"code", ""} does.
        if (out.size() > 1)
            out += ",";
        out += "\"" + name + "\":" + text;
    }
    return out + "}";
}

// Text that does not parse marks the test as failed and shows itself, then the test goes on with a
// default Json. EXPECT is used because ASSERT cannot return from a function that has a result.
Json ParseText(const std::string& text) {
    auto json = Json::Parse(text);
    EXPECT_TRUE(json.has_value()) << text;
    return json.value_or(Json());
}

// Parses one entry; the product when it was accepted, else the reason.
struct Outcome {
    bool ok;
    Product product;
    std::string reason;
};

// On refusal only `reason` is meaningful, since the product may be half filled by then.
Outcome ParseOne(const std::string& entryText) {
    Outcome outcome{false, {}, {}};
    outcome.ok = ParseProduct(ParseText(entryText), outcome.product, outcome.reason);
    return outcome;
}

// One good entry, one that is no object and one with a refused code: both forms of the document
// must keep the first and list the other two in document order.
TEST(ParseManifest, BareListAndProductsMemberGiveTheSameCatalog) {
    const std::string list = "[" + EntryText({}) + ",5," + EntryText({{"code", "\"Upper\""}}) + "]";
    Catalog fromList;
    Catalog fromObject;
    ASSERT_TRUE(ParseManifest(ParseText(list), fromList));
    ASSERT_TRUE(
        ParseManifest(ParseText("{\"channel\":\"production\",\"products\":" + list + "}"), fromObject));
    ASSERT_EQ(fromList.products.size(), 1u);
    EXPECT_EQ(fromList.products[0].code, "brenvik.desk");
    // The extra parentheses keep the macro from taking the commas inside the braces as further
    // arguments.
    EXPECT_EQ(fromList.skipped,
              (std::vector<std::string>{"(a product): not an object",
                                        "Upper: the code is missing or not a plain lower-case name"}));
    EXPECT_EQ(fromObject.skipped, fromList.skipped);
    ASSERT_EQ(fromObject.products.size(), 1u);
    EXPECT_EQ(fromObject.products[0].version, fromList.products[0].version);
}

TEST(ParseManifest, RefusesADocumentWithoutAList) {
    for (const char* text : {"{\"products\":{}}", "\"products\"", "{}", "null", "{\"products\":null}"}) {
        Catalog catalog;
        // An entry from an earlier list makes it visible if a refused document clears or changes
        // the catalog.
        catalog.skipped.push_back("kept");
        std::string error;
        EXPECT_FALSE(ParseManifest(ParseText(text), catalog, &error)) << text;
        EXPECT_EQ(error, "the manifest is neither a list of products nor an object with \"products\"");
        EXPECT_TRUE(catalog.products.empty());
        EXPECT_EQ(catalog.skipped, std::vector<std::string>{"kept"});
    }
    // An empty list is still a list, so it is accepted and adds nothing. The null shows that the
    // error text is optional.
    Catalog empty;
    EXPECT_TRUE(ParseManifest(ParseText("[]"), empty, nullptr));
    EXPECT_TRUE(empty.products.empty());
    EXPECT_TRUE(empty.skipped.empty());
}

TEST(ParseManifest, AppendsToTheCatalogItIsGiven) {
    Catalog catalog;
    ASSERT_TRUE(ParseManifest(ParseText("[" + EntryText({}) + "]"), catalog));
    // Both entries have the code brenvik.desk; they must not be merged, and the later document's
    // entry comes second.
    ASSERT_TRUE(ParseManifest(ParseText("[" + EntryText({{"version", "\"3.0\""}}) + "]"), catalog));
    ASSERT_EQ(catalog.products.size(), 2u);
    EXPECT_EQ(catalog.products[1].version, "3.0");
}

TEST(ParseManifest, LabelIsTheCodeAsWrittenOrAPlaceholder) {
    // An empty code and a code that is a number both get the placeholder, while "Bad Code" is
    // refused as a code but still serves as the label.
    const std::string list = "[" + EntryText({{"code", "\"\""}}) + "," + EntryText({{"code", "7"}}) + "," +
                             EntryText({{"code", "\"Bad Code\""}}) + "]";
    Catalog catalog;
    ASSERT_TRUE(ParseManifest(ParseText(list), catalog));
    const std::string reason = "the code is missing or not a plain lower-case name";
    EXPECT_EQ(catalog.skipped, (std::vector<std::string>{"(a product): " + reason, "(a product): " + reason,
                                                         "Bad Code: " + reason}));
}

TEST(ParseProduct, ReadsEveryMemberOfAFullEntry) {
    // Values are chosen so that a conversion shows: the digest is 60 + 4 = 64 characters in mixed
    // case and must come out in lower case, and "V2.0" must lose its letter.
    const Outcome o = ParseOne(EntryText({
        {"sha256", "\"" + std::string(60, 'A') + "0f9E\""},
        {"platform", "\"win-arm64\""},
        {"minInstallerVersion", "\"1.0.9\""},
        {"minVersion", "\"V2.0\""},
        {"channel", "\"prerelease\""},
        {"releasedUtc", "\"2026-01-02T03:04:05Z\""},
        {"notes", "\"Fixes.\""},
        {"current", "false"},
        {"requires", "[{\"id\":\"webview2\"},{\"id\":\"vc-runtime\",\"min\":\"14.38\"}]"},
        {"productRequirements", "[{\"code\":\"brenvik.core\",\"minVersion\":\"1.2\"}]"},
        {"requiresProducts", "[\"brenvik.data\",{\"code\":\"brenvik.core\",\"minVersion\":\"9.0\"}]"},
        {"exe", "\"bin\\\\desk.exe\""},
        {"icon", "\"desk.ico\""},
    }));
    ASSERT_TRUE(o.ok) << o.reason;
    const Product& p = o.product;
    EXPECT_EQ(p.name, "Brenvik Desk");
    EXPECT_EQ(p.type, ProductType::Archive);
    EXPECT_EQ(p.sha256, std::string(60, 'a') + "0f9e");
    EXPECT_EQ(p.signature, "sig");
    EXPECT_EQ(p.size, 1000u);
    EXPECT_EQ(p.platform, "win-arm64");
    EXPECT_EQ(p.minInstallerVersion, "1.0.9");
    EXPECT_EQ(p.minVersion, "2.0");
    EXPECT_EQ(p.channel, "prerelease");
    EXPECT_EQ(p.releasedUtc, "2026-01-02T03:04:05Z");
    EXPECT_EQ(p.notes, "Fixes.");
    EXPECT_FALSE(p.current);
    ASSERT_EQ(p.requires_.size(), 2u);
    EXPECT_EQ(p.requires_[0].id, "webview2");
    EXPECT_EQ(p.requires_[0].min, "");
    EXPECT_EQ(p.requires_[1].min, "14.38");
    // A code named under both keys keeps its first mention's lowest version.
    ASSERT_EQ(p.productRequirements.size(), 2u);
    // productRequirements is read first and gives brenvik.core with 1.2. requiresProducts then
    // adds brenvik.data, and its brenvik.core with 9.0 changes nothing, so core stands before data
    // although the second list names data first.
    EXPECT_EQ(p.productRequirements[0].code, "brenvik.core");
    EXPECT_EQ(p.productRequirements[0].minVersion, "1.2");
    EXPECT_EQ(p.productRequirements[1].code, "brenvik.data");
    EXPECT_EQ(p.requiredCodes, (std::vector<std::string>{"brenvik.core", "brenvik.data"}));
    // The raw text holds two backslashes, which JSON reads as one.
    EXPECT_EQ(p.exe, "bin\\desk.exe");
    EXPECT_EQ(p.icon, "desk.ico");
    // The entry has no shortcut member, so the name is expected in its place.
    EXPECT_EQ(p.shortcut, "Brenvik Desk");
    EXPECT_FALSE(p.IsLinuxService());
}

TEST(ParseProduct, DefaultsOfAMinimalEntry) {
    // Empty texts remove these three members. Without a name the code takes its place, and the
    // shortcut then follows that.
    const Outcome o = ParseOne(EntryText({{"name", ""}, {"signature", ""}, {"size", ""}}));
    ASSERT_TRUE(o.ok) << o.reason;
    EXPECT_EQ(o.product.name, "brenvik.desk");
    EXPECT_EQ(o.product.platform, "win-x64");
    EXPECT_TRUE(o.product.current);
    EXPECT_EQ(o.product.size, 0u);
    EXPECT_EQ(o.product.shortcut, "brenvik.desk");
    EXPECT_TRUE(o.product.exe.empty());

    // A present empty name is kept, and the shortcut follows it.
    const Outcome empty = ParseOne(EntryText({{"name", "\"\""}}));
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.product.name, "");
    EXPECT_EQ(empty.product.shortcut, "");
}

TEST(ParseProduct, SizeIsAWholeCountOrZero) {
    // An unusable size never refuses the entry, it only reads as 0. Fractions are cut, so
    // 1048576.9 gives 1048576 and 0.5 gives 0. The largest size kept is 2^53 - 1; from 2^53 on a
    // double can no longer tell neighbouring whole numbers apart.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"1048576.9", 1048576},
        {"-5", 0},
        {"0", 0},
        {"0.5", 0},
        {"\"1000\"", 0},
        {"true", 0},
        {"9007199254740991", 9007199254740991ull},
        {"9007199254740992", 0},
        {"1e300", 0},
        {"18446744073709551616", 0},
    };
    for (const auto& [text, expected] : cases) {
        const Outcome o = ParseOne(EntryText({{"size", text}}));
        ASSERT_TRUE(o.ok) << text << ": " << o.reason;
        EXPECT_EQ(o.product.size, expected) << text;
    }
}

// The overrides spoil one thing in an otherwise valid entry, so the expected reason can come from
// that check alone.
struct RefusedEntry {
    Members overrides;
    std::string reason;
};

TEST(ParseProduct, RefusesAnEntryWithTheReasonOfItsFirstFailedCheck) {
    const std::string core = "\"brenvik.core\"";
    // A quoted "" at the end of a reason means that no text could be read there: the type is
    // absent, or a plain string stands where an object is wanted. The digest rows try 63 and 65
    // characters and a 'g' among 64. "brenvik.desk" is refused as a requirement because it is the
    // base entry's own code.
    const RefusedEntry cases[] = {
        {{{"code", ""}}, "the code is missing or not a plain lower-case name"},
        {{{"code", "\"Brenvik\""}}, "the code is missing or not a plain lower-case name"},
        {{{"code", "\"brenvik.core.\""}}, "the code is missing or not a plain lower-case name"},
        {{{"code", "\"brenvik..core\""}}, "the code is missing or not a plain lower-case name"},
        {{{"type", ""}}, "the type \"\" is not one the installer knows"},
        {{{"type", "\"Archive\""}}, "the type \"Archive\" is not one the installer knows"},
        {{{"type", "\"archive\""}, {"version", ""}}, "the version is missing or not a version"},
        {{{"version", "\"v2.0\""}}, "the version is missing or not a version"},
        {{{"url", "\"http://dl.example/a.zip\""}}, "the download address is not https"},
        {{{"url", "\"HTTPS://dl.example/a.zip\""}}, "the download address is not https"},
        {{{"sha256", "\"" + std::string(63, 'a') + "\""}}, "the sha256 is not 64 hexadecimal characters"},
        {{{"sha256", "\"" + std::string(65, 'a') + "\""}}, "the sha256 is not 64 hexadecimal characters"},
        {{{"sha256", "\"" + std::string(63, 'a') + "g\""}}, "the sha256 is not 64 hexadecimal characters"},
        {{{"minVersion", "\"vnext\""}}, "its lowest allowed version is not a version: \"vnext\""},
        {{{"minVersion", "\"1.2.3.4.5\""}}, "its lowest allowed version is not a version: \"1.2.3.4.5\""},
        {{{"requires", "null"}}, "requires is not a list"},
        {{{"requires", "{}"}}, "requires is not a list"},
        {{{"requires", "[{\"id\":\"java\"}]"}}, "it needs a component the installer does not know: \"java\""},
        {{{"requires", "[\"webview2\"]"}}, "it needs a component the installer does not know: \"\""},
        {{{"requires", "[{\"id\":\"webview2\",\"min\":\"latest\"}]"}},
         "the minimum version of webview2 is not a version"},
        {{{"productRequirements", "null"}}, "productRequirements is not a list"},
        {{{"requiresProducts", "\"brenvik.core\""}}, "requiresProducts is not a list"},
        {{{"productRequirements", "[" + core + "]"}},
         "it requires a product by a name that is not a product code (or itself): \"\""},
        {{{"requiresProducts", "[\"brenvik.desk\"]"}},
         "it requires a product by a name that is not a product code (or itself): \"brenvik.desk\""},
        {{{"requiresProducts", "[{\"code\":\"Core\"}]"}},
         "it requires a product by a name that is not a product code (or itself): \"Core\""},
        {{{"productRequirements", "[{\"code\":" + core + ",\"minVersion\":\"v1.0\"}]"}},
         "the lowest version of brenvik.core it needs is not a version: \"v1.0\""},
        // The version of a second mention is checked before it is ignored.
        {{{"requiresProducts", "[" + core + ",{\"code\":" + core + ",\"minVersion\":\"x\"}]"}},
         "the lowest version of brenvik.core it needs is not a version: \"x\""},
        {{{"exe", "\"../outside.exe\""}}, "the exe is not a path inside the product's folder"},
        {{{"exe", "\"C:\\\\Windows\\\\notepad.exe\""}}, "the exe is not a path inside the product's folder"},
        {{{"exe", "\"/bin/sh\""}}, "the exe is not a path inside the product's folder"},
        {{{"icon", "\"a/../../x.ico\""}}, "the icon is not a path inside the product's folder"},
        {{{"type", "\"service\""}, {"exe", "\"core.exe\""}},
         "the service name is missing or has characters a service name may not have"},
        {{{"type", "\"service\""}, {"serviceName", "\"Brenvik Core\""}, {"exe", "\"core.exe\""}},
         "the service name is missing or has characters a service name may not have"},
        {{{"type", "\"service\""},
          {"serviceName", "\"" + std::string(81, 's') + "\""},
          {"exe", "\"core.exe\""}},
         "the service name is missing or has characters a service name may not have"},
        {{{"type", "\"service\""}, {"serviceName", "\"BrenvikCore\""}},
         "the service's exe is missing or not a path inside the product's folder"},
        {{{"type", "\"service\""}, {"serviceName", "\"BrenvikCore\""}, {"exe", "\"..\\\\core.exe\""}},
         "the service's exe is missing or not a path inside the product's folder"},
    };
    for (const RefusedEntry& c : cases) {
        const std::string text = EntryText(c.overrides);
        // The checks in this loop do not stop the test, so one wrong row does not hide those after
        // it.
        const Outcome o = ParseOne(text);
        EXPECT_FALSE(o.ok) << text;
        EXPECT_EQ(o.reason, c.reason) << text;
    }
    // Valid JSON, but a list, which EntryText cannot produce.
    const Outcome notObject = ParseOne("[1]");
    EXPECT_FALSE(notObject.ok);
    EXPECT_EQ(notObject.reason, "not an object");
}

TEST(ParseProduct, MinVersionDropsOneLeadingV) {
    // "v" alone leaves an empty text, which is accepted like an absent minimum, and the number 7
    // also reads as empty. The entry's own version is stricter: "v2.0" is refused there.
    const std::pair<const char*, const char*> cases[] = {
        {"\"v2.0.1\"", "2.0.1"}, {"\"2.0\"", "2.0"}, {"\"v\"", ""}, {"\"\"", ""}, {"7", ""}};
    for (const auto& [text, expected] : cases) {
        const Outcome o = ParseOne(EntryText({{"minVersion", text}}));
        ASSERT_TRUE(o.ok) << text << ": " << o.reason;
        EXPECT_EQ(o.product.minVersion, expected) << text;
    }
}

TEST(ParseProduct, PlainCodesCountOnlyUnderRequiresProducts) {
    // The same list goes under both keys. Its first mention has no version, and the 2.0 of the
    // second must not raise it.
    const std::string list = "[\"brenvik.core\",{\"code\":\"brenvik.core\",\"minVersion\":\"2.0\"}]";
    const Outcome plain = ParseOne(EntryText({{"requiresProducts", list}}));
    ASSERT_TRUE(plain.ok) << plain.reason;
    ASSERT_EQ(plain.product.productRequirements.size(), 1u);
    EXPECT_EQ(plain.product.productRequirements[0].code, "brenvik.core");
    EXPECT_EQ(plain.product.productRequirements[0].minVersion, "");

    const Outcome strict = ParseOne(EntryText({{"productRequirements", list}}));
    EXPECT_FALSE(strict.ok);
    // The quoted name is empty, not brenvik.core, because under this key a plain string is not
    // read as a code.
    EXPECT_EQ(strict.reason, "it requires a product by a name that is not a product code (or itself): \"\"");
}

TEST(ParseProduct, ServiceProducts) {
    // 80 characters is the longest service name accepted; the refusal table tries 81. The icon
    // path leads out of the folder and would refuse an archive entry, so acceptance here shows
    // that a service's icon is not read.
    const Outcome windows = ParseOne(EntryText({{"type", "\"service\""},
                                                {"serviceName", "\"" + std::string(80, 'S') + "\""},
                                                {"exe", "\"bin/core.exe\""},
                                                {"icon", "\"../not-read.ico\""},
                                                {"shortcut", "\"not read\""}}));
    ASSERT_TRUE(windows.ok) << windows.reason;
    EXPECT_EQ(windows.product.type, ProductType::Service);
    EXPECT_EQ(windows.product.serviceName, std::string(80, 'S'));
    EXPECT_EQ(windows.product.exe, "bin/core.exe");
    EXPECT_TRUE(windows.product.icon.empty());
    EXPECT_TRUE(windows.product.shortcut.empty());
    EXPECT_FALSE(windows.product.IsLinuxService());

    // The core for Linux servers needs neither a service name nor an exe.
    const Outcome linuxCore = ParseOne(EntryText({{"type", "\"service\""}, {"platform", "\"linux-x64\""}}));
    ASSERT_TRUE(linuxCore.ok) << linuxCore.reason;
    EXPECT_TRUE(linuxCore.product.IsLinuxService());
    EXPECT_TRUE(linuxCore.product.serviceName.empty());
}

TEST(ParseProduct, FirstOfTwoSameNamedMembersCounts) {
    std::string text = EntryText({});
    // Position 1 is just behind the opening brace, so 9.9 stands before the base entry's 2.1.0. An
    // override could not do this, as it replaces the member instead of doubling it.
    text.insert(1, "\"version\":\"9.9\",");
    const Outcome o = ParseOne(text);
    ASSERT_TRUE(o.ok) << o.reason;
    EXPECT_EQ(o.product.version, "9.9");
}

}  // namespace
}  // namespace nv
