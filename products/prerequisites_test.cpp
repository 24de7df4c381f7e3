/*
 * Checks the missing-component decisions and their wording against a made-up computer, and the
 * processor rules against made-up CPUID facts, so neither the registry nor the real processor
 * matters. FakeComputer supplies the probe and records the ids it is asked for, which lets tests
 * check the questions as well as the answers. Two parameterized suites carry the tables:
 * ProductListNote pairs a product and a computer with the expected note and lines, and
 * ProcessorLevel starts from the complete facts of LevelThree and applies one change per case.
 */
#include "products/prerequisites.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace nv {
namespace {

// A computer described by what the probe should find; every other id is absent. Remembers what
// it was asked.
struct FakeComputer {
    std::map<std::string, ComponentStatus> found;
    std::vector<std::string> asked;

    ComponentProbe Probe() {
        // The lambda holds a pointer to this object, so the FakeComputer must outlive the probe
        // and stay where it is. Probes made from the same computer append to the same `asked`
        // list.
        return [this](const std::string& id) {
            asked.push_back(id);
            const auto it = found.find(id);
            return it == found.end() ? ComponentStatus{} : it->second;
        };
    }
};

Product Needing(const std::string& code, std::vector<ComponentRequirement> requires_) {
    Product p;
    p.code = code;
    p.name = code;
    p.requires_ = std::move(requires_);
    return p;
}

// The version stays empty because a processor has none; presence alone decides.
const ComponentStatus kCpuPresent{true, ""};

TEST(Prerequisites, LinesNameWhatIsMissingOrTooOld) {
    FakeComputer computer;
    // The desktop runtime is present but 6.0.1 is below 8.0, and the Visual C++ runtime's
    // 14.38.33135.0 satisfies 14.30, so it must not show up. The other two requirements are left
    // out of the map and therefore absent. Results keep the order of the requirements.
    computer.found = {{"dotnet-desktop-runtime", {true, "6.0.1"}}, {"vc-runtime", {true, "14.38.33135.0"}}};
    const Product p = Needing("charts", {{"dotnet-desktop-runtime", "8.0"},
                                         {"webview2", ""},
                                         {"vc-runtime", "14.30"},
                                         {"dotnet-runtime", "8.0"}});

    EXPECT_EQ(MissingComponentLines(p, computer.Probe()),
              (std::vector<std::string>{
                  ".NET Desktop Runtime 8.0 or newer is needed; this computer has 6.0.1",
                  "Microsoft Edge WebView2 Runtime is missing", ".NET Runtime 8.0 or newer is missing"}));

    const std::vector<MissingComponent> missing = MissingComponents(p, computer.Probe());
    ASSERT_EQ(missing.size(), 3u);
    EXPECT_EQ(missing[0].id, "dotnet-desktop-runtime");
    EXPECT_TRUE(missing[0].status.present);
    EXPECT_EQ(missing[0].status.version, "6.0.1");
    EXPECT_EQ(missing[1].id, "webview2");
    EXPECT_FALSE(missing[1].status.present);
    EXPECT_EQ(missing[2].id, "dotnet-runtime");
}

TEST(Prerequisites, AComponentListedTwiceIsReportedTwice) {
    FakeComputer computer;
    // Neither entry is found, so both fall short, one without a minimum and one with. Two entries
    // in `asked` show that repeated ids are neither merged nor answered from an earlier probe.
    const Product p = Needing("charts", {{"webview2", ""}, {"webview2", "120.0"}});
    EXPECT_EQ(MissingComponents(p, computer.Probe()).size(), 2u);
    EXPECT_EQ(computer.asked, (std::vector<std::string>{"webview2", "webview2"}));
}

TEST(Prerequisites, ThePreReleaseOfTheLowestVersionFallsShort) {
    FakeComputer computer;
    computer.found = {{"dotnet-runtime", {true, "8.0.0-rc.2"}}};
    EXPECT_EQ(ComponentNeedsText(Needing("charts", {{"dotnet-runtime", "8.0.0"}}), computer.Probe()),
              "needs: .NET Runtime");
    // The same installed rc.2 is enough once the minimum is itself a pre-release: rc.2 is newer
    // than rc.1, so the note is empty.
    EXPECT_EQ(ComponentNeedsText(Needing("charts", {{"dotnet-runtime", "8.0.0-rc.1"}}), computer.Probe()),
              "");
}

struct NoteCase {
    const char* name;
    std::string code;
    bool processorPresent;
    bool webview2Present;
    std::string note;
    std::vector<std::string> lines;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of NoteCase. Without it a failure would print the raw bytes of the struct instead of the case
// name.
void PrintTo(const NoteCase& c, std::ostream* os) {
    *os << c.name;
}

class ProductListNote : public testing::TestWithParam<NoteCase> {};

TEST_P(ProductListNote, TellsTheFirstMissingComponent) {
    const NoteCase& c = GetParam();
    FakeComputer computer;
    // A missing component is expressed by leaving its id out of the map; the fake then answers
    // with a default status, whose `present` is false.
    if (c.processorPresent)
        computer.found["cpu-x86-64-v3"] = kCpuPresent;
    if (c.webview2Present)
        computer.found["webview2"] = {true, "121.0.2277.83"};
    const Product p = Needing(c.code, {{"webview2", ""}});

    EXPECT_EQ(ComponentNeedsText(p, computer.Probe()), c.note);
    EXPECT_EQ(MissingComponentLines(p, computer.Probe()), c.lines);
    // By now `asked` holds the questions of both calls above, so one loop covers the note and the
    // lines. An expected text alone could not show a needless processor probe whose answer was
    // ignored.
    if (c.code != "brenvik.core") {
        for (const std::string& id : computer.asked)
            EXPECT_NE(id, "cpu-x86-64-v3");
    }
}

// Spelled out in full rather than built with ComponentDisplayName, so a change to the name or to
// the sentence around it fails the table.
const char kCpuLine[] =
    "A processor with AVX2 (x86-64-v3: Intel from 2013, AMD from 2015-2017) is needed; this "
    "computer's processor does not have it";

// The first two rows differ in WebView2 alone: the note stays the same because it names just the
// first shortfall, while the lines shrink from two to one. The "charts" rows have no processor
// either, yet expect no word about it.
INSTANTIATE_TEST_SUITE_P(Table, ProductListNote,
                         testing::Values(NoteCase{"CoreWithoutAvx2GetsTheProcessorNoteFirst",
                                                  "brenvik.core",
                                                  false,
                                                  false,
                                                  "needs: a newer processor (AVX2)",
                                                  {kCpuLine, "Microsoft Edge WebView2 Runtime is missing"}},
                                         NoteCase{"CoreWithoutAvx2LackingNothingElse",
                                                  "brenvik.core",
                                                  false,
                                                  true,
                                                  "needs: a newer processor (AVX2)",
                                                  {kCpuLine}},
                                         NoteCase{"CoreWithAvx2",
                                                  "brenvik.core",
                                                  true,
                                                  false,
                                                  "needs: Microsoft Edge WebView2 Runtime",
                                                  {"Microsoft Edge WebView2 Runtime is missing"}},
                                         NoteCase{"OtherProductNeverAsksForTheProcessor",
                                                  "charts",
                                                  false,
                                                  false,
                                                  "needs: Microsoft Edge WebView2 Runtime",
                                                  {"Microsoft Edge WebView2 Runtime is missing"}},
                                         NoteCase{"NothingMissing", "charts", false, true, "", {}}),
                         [](const testing::TestParamInfo<NoteCase>& info) {
                             // The returned text becomes part of the test's name, so GoogleTest
                             // needs it to be unique within the table and free of spaces and
                             // punctuation.
                             return std::string(info.param.name);
                         });

TEST(Prerequisites, DisplayNamesAndDownloadPages) {
    const std::map<std::string, std::string> names = {
        {"dotnet-desktop-runtime", ".NET Desktop Runtime"},
        {"dotnet-runtime", ".NET Runtime"},
        {"webview2", "Microsoft Edge WebView2 Runtime"},
        {"vc-runtime", "Visual C++ Redistributable"},
        {"cpu-x86-64-v3", "A processor with AVX2 (x86-64-v3: Intel from 2013, AMD from 2015-2017)"},
        {"something-else", "something-else"},
    };
    for (const auto& [id, name] : names)
        EXPECT_EQ(ComponentDisplayName(id), name) << id;

    for (const char* id : {"dotnet-desktop-runtime", "dotnet-runtime", "webview2", "vc-runtime"}) {
        // With position 0, rfind can match at the very start and nowhere else, which makes this a
        // prefix test.
        EXPECT_EQ(ComponentDownloadPage(id).rfind("https://", 0), 0u) << id;
    }
    EXPECT_EQ(ComponentDownloadPage("dotnet-desktop-runtime"), ComponentDownloadPage("dotnet-runtime"));
    EXPECT_NE(ComponentDownloadPage("webview2"), ComponentDownloadPage("vc-runtime"));
    // The processor has a display name but nothing to download, so it gets the same empty answer
    // as an unknown id.
    EXPECT_EQ(ComponentDownloadPage("cpu-x86-64-v3"), "");
    EXPECT_EQ(ComponentDownloadPage("something-else"), "");
}

// The facts of a processor of the x86-64-v3 level whose system has enabled AVX state.
ProcessorFacts LevelThree() {
    // windowsReportsAvx2 keeps its default of false, so the result rests on the raw CPUID and XCR0
    // facts. Setting it here would let cases such as NoAvx2 and NoOsxsave pass the level.
    ProcessorFacts f;
    f.highestBasicLeaf = 0xD;
    // The masks are repeated as numbers because the named constants sit in an anonymous namespace
    // in prerequisites.cpp and can't be reached from here.
    f.leaf1Ecx = 0x1u | 0x20D83200u | (1u << 27) | (1u << 28);
    f.leaf7Ebx = 0x108u | (1u << 5);
    f.highestExtendedLeaf = 0x80000008u;
    f.extendedEcx = 0x21u;
    // 7 includes the SSE and AVX state bits (7 & 6 is 6). AvxStateNotEnabled lowers it to 3, where
    // 3 & 6 is 2 and the test fails.
    f.xcr0 = 0x7;
    return f;
}

struct ProcessorCase {
    const char* name;
    // A plain function pointer: the lambdas in the table convert to it because they capture
    // nothing.
    void (*change)(ProcessorFacts&);
    bool present;
};

void PrintTo(const ProcessorCase& c, std::ostream* os) {
    *os << c.name;
}

class ProcessorLevel : public testing::TestWithParam<ProcessorCase> {};

TEST_P(ProcessorLevel, NeedsEveryFeatureOfTheLevel) {
    // Fresh facts for each case, so one case's change can't leak into another.
    ProcessorFacts facts = LevelThree();
    GetParam().change(facts);
    EXPECT_EQ(ProcessorMeetsX8664V3(facts), GetParam().present);
}

// NoExtendedLeaf and BasicLeafBelowSeven lower just the highest leaf number and leave the feature
// bits set, so they fail only if the leaf limits themselves are checked. The other failing rows
// clear bits that the rules ask for.
INSTANTIATE_TEST_SUITE_P(
    Table, ProcessorLevel,
    testing::Values(ProcessorCase{"Complete", [](ProcessorFacts&) {}, true},
                    ProcessorCase{"NoSse3", [](ProcessorFacts& f) { f.leaf1Ecx &= ~1u; }, false},
                    ProcessorCase{"NoFma", [](ProcessorFacts& f) { f.leaf1Ecx &= ~(1u << 12); }, false},
                    ProcessorCase{"NoF16c", [](ProcessorFacts& f) { f.leaf1Ecx &= ~(1u << 29); }, false},
                    ProcessorCase{"NoBmi2", [](ProcessorFacts& f) { f.leaf7Ebx &= ~(1u << 8); }, false},
                    ProcessorCase{"NoLzcnt", [](ProcessorFacts& f) { f.extendedEcx &= ~(1u << 5); }, false},
                    ProcessorCase{"NoExtendedLeaf",
                                  [](ProcessorFacts& f) { f.highestExtendedLeaf = 0x80000000u; }, false},
                    ProcessorCase{"NoAvx2", [](ProcessorFacts& f) { f.leaf7Ebx &= ~(1u << 5); }, false},
                    ProcessorCase{"AvxStateNotEnabled", [](ProcessorFacts& f) { f.xcr0 = 0x3; }, false},
                    ProcessorCase{"NoOsxsave", [](ProcessorFacts& f) { f.leaf1Ecx &= ~(1u << 27); }, false},
                    ProcessorCase{"BasicLeafBelowSeven", [](ProcessorFacts& f) { f.highestBasicLeaf = 6; },
                                  false},
                    ProcessorCase{"WindowsReportsAvx2WithoutTheAvxBits",
                                  [](ProcessorFacts& f) {
                                      // Takes away everything the raw AVX2 path looks at, but
                                      // leaves the common set whole, so the answer can come only
                                      // from the Windows report.
                                      f.windowsReportsAvx2 = true;
                                      f.leaf1Ecx &= ~((1u << 27) | (1u << 28));
                                      f.leaf7Ebx &= ~(1u << 5);
                                      f.xcr0 = 0;
                                  },
                                  true},
                    ProcessorCase{"WindowsReportsAvx2ButBmi1Lacks",
                                  [](ProcessorFacts& f) {
                                      f.windowsReportsAvx2 = true;
                                      // Clears BMI1, turning 0x128 into 0x120. Masked with 0x108
                                      // that gives 0x100, so the common set fails before the
                                      // Windows report is looked at.
                                      f.leaf7Ebx &= ~(1u << 3);
                                  },
                                  false}),
    [](const testing::TestParamInfo<ProcessorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nv
