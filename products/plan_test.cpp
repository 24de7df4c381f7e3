/*
 * Checks dependency planning and its text helpers with small invented catalogs and computers,
 * without touching a real machine. Offer and Service build catalog entries, Computer says what is
 * installed and stopped, and Plan turns these into a catalog and two callbacks for
 * MakeDependencyPlan. Describe reduces a plan to its progress texts, so that expectations can
 * compare readable sentences in order. One test follows a worked example in detail, one checks the
 * ordering rule itself over several catalogs, a table compares plans and refusals by exact text,
 * and the last two cover RequiredProducts and FillTemplate.
 */
#include "products/plan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace nv {
namespace {

// A catalog product whose display name is its code with a capital first letter, so that texts
// show whether they name the product or its code.
Product Offer(const std::string& code, const std::string& version, std::vector<ProductRequirement> needs = {},
              ProductType type = ProductType::Archive) {
    Product p;
    p.code = code;
    p.name = code;
    // The code must not be empty and must begin with a lower-case ASCII letter, for which this
    // gives the capital: "lib" becomes "Lib".
    p.name[0] = static_cast<char>(p.name[0] - 'a' + 'A');
    p.version = version;
    p.type = type;
    p.platform = "win-x64";
    // Each need goes into both lists, so the plans here also show that a code named in both counts
    // once, with its lowest version. This has to happen before `needs` is moved from below.
    for (const ProductRequirement& r : needs)
        p.requiredCodes.push_back(r.code);
    p.productRequirements = std::move(needs);
    return p;
}

// The planner starts a stopped product only if the catalog lists it as a service, so cases that
// expect a start step must build the entry with this.
Product Service(const std::string& code, const std::string& version,
                std::vector<ProductRequirement> needs = {}) {
    return Offer(code, version, std::move(needs), ProductType::Service);
}

// This computer: installed versions and the services that are stopped.
struct Computer {
    // A code missing from the map is not installed.
    std::map<std::string, std::string> installed;
    // Codes not listed here count as running, even when they are not installed. An archive may be
    // listed too, to show that it is not started.
    std::set<std::string> stopped;
};

// The default installer version is what the installer rows measure against: a required product
// asking for 1.0.18 is refused, one asking for 1.0.17 passes.
DependencyPlan Plan(const std::vector<Product>& offers, const Product& chosen, const Computer& computer,
                    const std::string& installerVersion = "1.0.17") {
    Catalog catalog;
    catalog.products = offers;
    // The catalog and the lambdas live only for this call. The returned steps hold copies of the
    // products, so the plan stays valid afterwards.
    return MakeDependencyPlan(
        catalog, chosen,
        [&](const std::string& code) {
            const auto it = computer.installed.find(code);
            // An empty version is how the planner learns that a product is not installed.
            return it == computer.installed.end() ? std::string() : it->second;
        },
        [&](const std::string& code) { return computer.stopped.count(code) == 0; }, installerVersion);
}

// One text for each step, in plan order; a refusal gives an empty list because it has no steps.
std::vector<std::string> Describe(const DependencyPlan& plan) {
    std::vector<std::string> texts;
    for (const PlanStep& step : plan.steps)
        texts.push_back(DescribePlanStep(step));
    return texts;
}

// The stopped s 1.0 first gets a start step. Then t asks for s 2.0, which turns the start into an
// update; s 2.0 needs d, so d is planned and moved in front of it. After that come u and t itself,
// which gives d, s, u, t.
TEST(DependencyPlan, WorkedExampleRunsEveryStepAfterWhatItNeeds) {
    const std::vector<Product> offers = {
        Service("s", "2.0", {{"d", ""}}),
        Offer("t", "3.1", {{"s", "2.0"}, {"u", ""}}),
        Offer("d", "1.4"),
        Offer("u", "0.9"),
    };
    // The order of the needs matters: s without a lowest version comes first, so its start step is
    // in the plan before t asks for 2.0.
    const Product chosen = Offer("a", "5.0", {{"s", ""}, {"t", ""}});
    // Installed and stopped. If s were running, the first need would be met without a step, and
    // there would be no start step to replace.
    const Computer computer{{{"s", "1.0"}}, {"s"}};

    const DependencyPlan plan = Plan(offers, chosen, computer);

    EXPECT_EQ(plan.error, "");
    // ASSERT ends the test on a wrong count, because the lines below index four steps.
    ASSERT_EQ(plan.steps.size(), 4u);
    const std::vector<std::string> codes = {plan.steps[0].product.code, plan.steps[1].product.code,
                                            plan.steps[2].product.code, plan.steps[3].product.code};
    EXPECT_EQ(codes, (std::vector<std::string>{"d", "s", "u", "t"}));
    // This step began as a start, so both flags and the replaced version show that the update took
    // its place completely.
    EXPECT_TRUE(plan.steps[1].install);
    EXPECT_TRUE(plan.steps[1].update);
    EXPECT_EQ(plan.steps[1].fromVersion, "1.0");
    EXPECT_EQ(plan.steps[1].product.version, "2.0");
    EXPECT_EQ(Describe(plan), (std::vector<std::string>{"Installing D first", "Updating S 1.0 to 2.0 first",
                                                        "Installing U first", "Installing T first"}));
}

// Every step comes after every step it needs, also when what the updated version needs was planned
// after the start step it replaces.
TEST(DependencyPlan, EveryStepComesAfterWhatItNeeds) {
    // The cases differ in where the need of s 2.0 stands when the start is replaced: not planned
    // yet, planned after the start, or planned there together with a need of its own.
    struct Case {
        const char* name;
        std::vector<Product> offers;
        Product chosen;
    } cases[] = {
        {"the worked example",
         {Service("s", "2.0", {{"d", ""}}), Offer("t", "3.1", {{"s", "2.0"}, {"u", ""}}), Offer("d", "1.4"),
          Offer("u", "0.9")},
         Offer("a", "5.0", {{"s", ""}, {"t", ""}})},
        {"the updated version needs a step planned after the start",
         {Service("s", "2.0", {{"x", ""}}), Offer("x", "1.0"), Offer("t", "1.0", {{"s", "2.0"}})},
         Offer("a", "1.0", {{"s", ""}, {"x", ""}, {"t", ""}})},
        {"and what that step needs in turn",
         {Service("s", "2.0", {{"x", ""}}), Offer("x", "1.0", {{"y", ""}}), Offer("y", "1.0"),
          Offer("t", "1.0", {{"s", "2.0"}})},
         Offer("a", "1.0", {{"s", ""}, {"x", ""}, {"t", ""}})},
    };
    for (const Case& c : cases) {
        // With s 1.0 installed and stopped, each chosen product first plans a start of s and later
        // reaches t, which needs s 2.0.
        const DependencyPlan plan = Plan(c.offers, c.chosen, Computer{{{"s", "1.0"}}, {"s"}});
        EXPECT_EQ(plan.error, "") << c.name;
        // Codes of the steps already passed; a planned need must be in here by the time the
        // install that needs it comes up.
        std::set<std::string> done;
        for (const PlanStep& step : plan.steps) {
            if (step.install) {
                for (const ProductRequirement& r : RequiredProducts(step.product)) {
                    // A need without a step in the plan has no position to check, so it is let
                    // through.
                    const bool planned =
                        std::any_of(plan.steps.begin(), plan.steps.end(),
                                    [&](const PlanStep& s) { return s.product.code == r.code; });
                    EXPECT_TRUE(!planned || done.count(r.code) == 1)
                        << c.name << ": " << step.product.code << " before " << r.code;
                }
            }
            done.insert(step.product.code);
        }
        // An empty plan would get through the loop above with nothing checked; this makes sure
        // that s was planned at all.
        EXPECT_EQ(done.count("s"), 1u) << c.name;
    }
}

// One row of the table. Steps and error are both compared, so a row that expects a refusal leaves
// `steps` empty, and one that expects a plan leaves `error` empty.
struct PlanCase {
    const char* name;
    std::vector<Product> offers;
    Product chosen;
    Computer computer;
    std::vector<std::string> steps;  // DescribePlanStep of each step
    std::string error;
    // Last and with a default, so that rows can leave it out.
    std::string installerVersion = "1.0.17";
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name for a failed case
// instead of the bytes of the struct.
void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

class DependencyPlanCases : public testing::TestWithParam<PlanCase> {};

TEST_P(DependencyPlanCases, GivesTheStepsOrTheRefusal) {
    const PlanCase& c = GetParam();
    const DependencyPlan plan = Plan(c.offers, c.chosen, c.computer, c.installerVersion);
    EXPECT_EQ(plan.error, c.error);
    EXPECT_EQ(Describe(plan), c.steps);
}

// Takes the product by value, so it can wrap a temporary from Offer or Service inside a row and
// hand back the changed copy.
Product WithChannel(Product p, const std::string& channel) {
    p.channel = channel;
    return p;
}

// Offer sets win-x64; this makes entries for another platform, which the planner takes only when
// the requiring product's own platform has none.
Product WithPlatform(Product p, const std::string& platform) {
    p.platform = platform;
    return p;
}

// Offer leaves this field empty, and an empty one skips the installer check.
Product WithMinInstaller(Product p, const std::string& version) {
    p.minInstallerVersion = version;
    return p;
}

// Only the legacy list of codes, no lowest versions.
Product WithPlainCodes(Product p, std::vector<std::string> codes) {
    // Replaces only requiredCodes. The row that uses it starts from an Offer without needs, so no
    // lowest version is left in the other list.
    p.requiredCodes = std::move(codes);
    return p;
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores. Some rows sit right at a border: a lowest version of 2.0 is met by an
// installed 2.0 but not by 2.0-rc.1. A circle is named by the product at which the chain closes:
// app, b, c and then b again gives b. In the last row the steps stand as s, x, y before the
// reordering; y is new and needs x, so both move ahead of s, and t follows.
INSTANTIATE_TEST_SUITE_P(
    Table, DependencyPlanCases,
    testing::Values(
        PlanCase{"NothingRequired", {}, Offer("app", "1.0"), {}, {}, ""},
        PlanCase{"MissingRequirementIsInstalledFirst",
                 {Offer("lib", "2.0")},
                 Offer("app", "1.0", {{"lib", ""}}),
                 {},
                 {"Installing Lib first"},
                 ""},
        PlanCase{"InstalledAtExactlyTheLowestVersion",
                 {Offer("lib", "3.0")},
                 Offer("app", "1.0", {{"lib", "2.0"}}),
                 {{{"lib", "2.0"}}, {}},
                 {},
                 ""},
        PlanCase{"PreReleaseOfTheLowestVersionIsOlder",
                 {Offer("lib", "2.1")},
                 Offer("app", "1.0", {{"lib", "2.0"}}),
                 {{{"lib", "2.0-rc.1"}}, {}},
                 {"Updating Lib 2.0-rc.1 to 2.1 first"},
                 ""},
        PlanCase{"RunningServiceNeedsNothing",
                 {Service("svc", "9.0")},
                 Offer("app", "1.0", {{"svc", ""}}),
                 {{{"svc", "1.0"}}, {}},
                 {},
                 ""},
        PlanCase{"StoppedServiceIsStartedWhateverTheCatalogOffers",
                 {Service("svc", "9.0")},
                 Offer("app", "1.0", {{"svc", ""}}),
                 {{{"svc", "1.0"}}, {"svc"}},
                 {"Starting Svc"},
                 ""},
        PlanCase{"StoppedArchiveIsNotStarted",
                 {Offer("lib", "9.0")},
                 Offer("app", "1.0", {{"lib", ""}}),
                 {{{"lib", "1.0"}}, {"lib"}},
                 {},
                 ""},
        PlanCase{"InstalledAndNoLongerOfferedWithoutLowestVersion",
                 {},
                 Offer("app", "1.0", {{"lib", ""}}),
                 {{{"lib", "0.1"}}, {}},
                 {},
                 ""},
        PlanCase{"InstalledAndNoLongerOfferedButNewEnough",
                 {},
                 Offer("app", "1.0", {{"lib", "2.0"}}),
                 {{{"lib", "2.0.1"}}, {}},
                 {},
                 ""},
        PlanCase{"InstalledTooOldAndNoLongerOffered",
                 {},
                 Offer("app", "1.0", {{"lib", "2.0"}}),
                 {{{"lib", "1.5"}}, {}},
                 {},
                 "App needs lib 2.0 or newer: this computer has 1.5, and this channel has no "
                 "version of it for this computer. Nothing was changed."},
        PlanCase{"NotOfferedNotInstalled",
                 {},
                 Offer("app", "1.0", {{"lib", ""}}),
                 {},
                 {},
                 "App needs lib, which has no version on this channel for this computer."},
        PlanCase{"NotOfferedNotInstalledWithLowestVersion",
                 {},
                 Offer("app", "1.0", {{"lib", "2.0"}}),
                 {},
                 {},
                 "App needs lib 2.0 or newer, which has no version on this channel for this "
                 "computer."},
        PlanCase{"OfferedTooOldNothingInstalled",
                 {WithChannel(Offer("lib", "1.5"), "production")},
                 Offer("app", "1.0", {{"lib", "2.0"}}),
                 {},
                 {},
                 "App needs Lib 2.0 or newer, but the production channel has only 1.5. Nothing "
                 "was installed."},
        PlanCase{"OfferedTooOldOlderInstalled",
                 {Offer("lib", "1.5")},
                 Offer("app", "1.0", {{"lib", "2.0"}}),
                 {{{"lib", "1.2"}}, {}},
                 {},
                 "App needs Lib 2.0 or newer: this computer has 1.2, and this channel has only "
                 "1.5. Nothing was changed."},
        PlanCase{"PlannedVersionTooOldForALaterRequirement",
                 {Offer("x", "1.5"), Offer("y", "1.0", {{"x", "2.0"}})},
                 Offer("app", "1.0", {{"x", "1.0"}, {"y", ""}}),
                 {},
                 {},
                 "Y needs X 2.0 or newer, but this channel has only 1.5. Nothing was installed."},
        PlanCase{"PlannedUpdateTooOldForALaterRequirement",
                 {WithChannel(Offer("x", "1.5"), "prerelease"), Offer("y", "1.0", {{"x", "2.0"}})},
                 Offer("app", "1.0", {{"x", "1.0"}, {"y", ""}}),
                 {{{"x", "0.9"}}, {}},
                 {},
                 "Y needs X 2.0 or newer: this computer has 0.9, and the prerelease channel has "
                 "only 1.5. Nothing was changed."},
        PlanCase{"RequiredProductNeedsANewerInstaller",
                 {WithMinInstaller(Offer("lib", "1.0"), "1.0.18")},
                 Offer("app", "1.0", {{"lib", ""}}),
                 {},
                 {},
                 "App needs Lib, which needs installer 1.0.18 or newer."},
        PlanCase{"RequiredProductNeedsExactlyThisInstaller",
                 {WithMinInstaller(Offer("lib", "1.0"), "1.0.17")},
                 Offer("app", "1.0", {{"lib", ""}}),
                 {},
                 {"Installing Lib first"},
                 ""},
        PlanCase{"CircleClosesAtTheChosenProduct",
                 {Offer("a", "1.0", {{"b", ""}}), Offer("b", "1.0", {{"a", ""}})},
                 Offer("a", "1.0", {{"b", ""}}),
                 {},
                 {},
                 "The products need each other in a circle (a): nothing can be installed."},
        PlanCase{"CircleBelowTheChosenProduct",
                 {Offer("lib", "1.0"), Offer("b", "1.0", {{"c", ""}}), Offer("c", "1.0", {{"b", ""}})},
                 Offer("app", "1.0", {{"lib", ""}, {"b", ""}}),
                 {},
                 {},
                 "The products need each other in a circle (b): nothing can be installed."},
        PlanCase{"SamePlatformWinsOverAnEarlierOtherPlatform",
                 {WithPlatform(Offer("lib", "7.0"), "linux-x64"), Offer("lib", "2.0")},
                 Offer("app", "1.0", {{"lib", ""}}),
                 {},
                 {"Installing Lib first"},
                 ""},
        PlanCase{"OtherPlatformWhenNoneOfItsOwn",
                 {WithPlatform(Offer("lib", "7.0"), "linux-x64")},
                 Offer("app", "1.0", {{"lib", "7.0"}}),
                 {},
                 {"Installing Lib first"},
                 ""},
        // The other platform's tool plans its own requirements on its own platform.
        PlanCase{"RecursionLooksUpOnTheRequiredProductsPlatform",
                 {WithPlatform(Offer("tool", "1.0", {{"lib", "2.0"}}), "linux-x64"), Offer("lib", "1.0"),
                  WithPlatform(Offer("lib", "2.0"), "linux-x64")},
                 Offer("app", "1.0", {{"tool", ""}}),
                 {},
                 {"Installing Lib first", "Installing Tool first"},
                 ""},
        PlanCase{"StartedServiceTooOldForALaterRequirement",
                 {Service("s", "1.5"), Offer("t", "1.0", {{"s", "2.0"}})},
                 Offer("app", "1.0", {{"s", ""}, {"t", ""}}),
                 {{{"s", "1.0"}}, {"s"}},
                 {},
                 "T needs S 2.0 or newer: this computer has 1.0, and this channel has only 1.5. "
                 "Nothing was changed."},
        PlanCase{"InstalledRequirementIsNotPlannedFurther",
                 {Offer("lib", "2.0", {{"gone", ""}})},
                 Offer("app", "1.0", {{"lib", ""}}),
                 {{{"lib", "2.0"}}, {}},
                 {},
                 ""},
        PlanCase{"PlainCodesCountAsRequirements",
                 {Offer("lib", "2.0"), Offer("tool", "1.0")},
                 WithPlainCodes(Offer("app", "1.0"), {"lib", "tool"}),
                 {},
                 {"Installing Lib first", "Installing Tool first"},
                 ""},
        PlanCase{"SharedRequirementIsPlannedOnce",
                 {Offer("lib", "2.0"), Offer("b", "1.0", {{"lib", "1.0"}})},
                 Offer("app", "1.0", {{"lib", ""}, {"b", ""}}),
                 {},
                 {"Installing Lib first", "Installing B first"},
                 ""},
        PlanCase{"ARefusalAfterPlannedStepsLeavesNoSteps",
                 {Offer("lib", "2.0")},
                 Offer("app", "1.0", {{"lib", ""}, {"gone", ""}}),
                 {},
                 {},
                 "App needs gone, which has no version on this channel for this computer."},
        // The update of a started service brings in y, which needs the x planned earlier
        // (after the start step): x must move ahead with y.
        PlanCase{
            "StepsTheNewStepsNeedMoveAheadWithThem",
            {Service("s", "2.0", {{"y", ""}}), Offer("x", "1.0"), Offer("y", "1.0", {{"x", ""}}),
             Offer("t", "1.0", {{"s", "2.0"}})},
            Offer("app", "1.0", {{"s", ""}, {"x", ""}, {"t", ""}}),
            {{{"s", "1.0"}}, {"s"}},
            {"Installing X first", "Installing Y first", "Updating S 1.0 to 2.0 first", "Installing T first"},
            ""}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// lib stands in both lists and must keep its place and its 1.0; tool comes from the plain codes
// alone and gets an empty lowest version.
TEST(DependencyPlan, RequiredProductsAppendsPlainCodesNotYetListed) {
    Product p = Offer("app", "1.0", {{"lib", "1.0"}});
    p.requiredCodes = {"lib", "tool"};
    const std::vector<ProductRequirement> all = RequiredProducts(p);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].code, "lib");
    EXPECT_EQ(all[0].minVersion, "1.0");
    EXPECT_EQ(all[1].code, "tool");
    EXPECT_EQ(all[1].minVersion, "");
}

TEST(DependencyPlan, FillTemplateFillsPairsInOrderWithoutReexpandingAValue) {
    // Filling {a} first gives {a}{b}-{b}-{a}{b}; the second pair then fills {b} everywhere, also
    // inside the inserted values. The {a} that came in with a value stays.
    EXPECT_EQ(FillTemplate("{a}-{b}-{a}", {{"a", "{a}{b}"}, {"b", "x"}}), "{a}x-x-{a}x");
    // A placeholder without a pair stays as it is, and a pair without a placeholder changes
    // nothing.
    EXPECT_EQ(FillTemplate("{c}", {{"a", "1"}}), "{c}");
}

}  // namespace
}  // namespace nv
