/*
 * Checks how product rows are built from a loaded list and the installed state, and how a row
 * becomes the texts, kinds and offered buttons the screen paints. A test fills the fields of a
 * Fixture, whose RowContext answers from them in place of the system. Views then runs BuildRows
 * and DescribeRow in that order, while the last two tests call SyncView, which carries the
 * selection between calls in the model and the list of shown ids. Kinds are written as bare
 * numbers, so the tables must change along with them.
 */
#include "app/rows.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "products/service_control.h"

namespace nv {
namespace {

// Turns each byte into one wide character, which is right only for ASCII; the ids, versions and
// names in these tests must stay within it.
std::wstring Ascii(std::string_view text) {
    return std::wstring(text.begin(), text.end());
}

// The name differs from the code so that a test can tell which of the two a row shows. It is built
// from product.code because the parameter has already been moved from. The platform is one
// BuildRows keeps; a test that wants the product left out overwrites it.
Product Listed(std::string code, std::string version, ProductType type = ProductType::Archive) {
    Product product;
    product.code = std::move(code);
    product.name = "Name of " + product.code;
    product.version = std::move(version);
    product.type = type;
    product.platform = "win-x64";
    return product;
}

// Leaves name and exe empty for a test to set where they matter. The service name is "svc." plus
// the code, so a test that sets a service state must use that key, such as "svc.p.one".
InstalledProduct Record(std::string code, std::string version, std::string type = "archive") {
    InstalledProduct record;
    record.code = std::move(code);
    record.version = std::move(version);
    record.type = std::move(type);
    record.serviceName = "svc." + record.code;
    return record;
}

struct Fixture {
    Catalog catalog;
    Catalog other;
    InstallerState state;
    std::map<std::wstring, std::int32_t> services;
    std::string floor;
    std::vector<std::string> missing;  // component ids this computer lacks
    CoreRowFacts core;
    std::string failedInstall;

    // The callbacks capture this fixture, so it must outlive the context, and later changes to
    // floor, services or missing show through a context already made. The core facts and the
    // failed product are copied, so for them a new context is needed.
    RowContext Context() const {
        RowContext context;
        context.widen = Ascii;
        context.otherChannel = &other;
        // One floor holds for whatever product is asked about; an empty string means none.
        context.floor = [this](const Product&) { return floor; };
        context.serviceState = [this](const std::wstring& name) {
            auto found = services.find(name);
            // A service the test did not name counts as not installed.
            return found == services.end() ? kServiceNotInstalled : found->second;
        };
        context.probe = [this](const std::string& id) {
            ComponentStatus status;
            // Components are present unless listed as missing, so a test names only what the
            // computer lacks.
            status.present = std::find(missing.begin(), missing.end(), id) == missing.end();
            return status;
        };
        context.core = core;
        context.failedInstall = failedInstall;
        return context;
    }

    // Rebuilds the rows on each call, so a test can change a field and call again. The rows are
    // dropped at the end; a test that needs the installable flag DescribeRow writes into a Row has
    // to run the two steps itself.
    std::vector<RowView> Views() {
        std::vector<Row> rows = BuildRows(catalog, state);
        std::vector<RowView> views;
        const RowContext context = Context();
        for (Row& row : rows) {
            views.push_back(DescribeRow(row, context));
        }
        return views;
    }
};

// Of four listed products two stay: the installer itself and the linux-x64 one get no row. Of
// three records, the one for brenvik.charts joins its listed row and the two for gone.tool share
// one, which gives 2 + 1 = 3 rows.
TEST(RowsTest, ListOrderThenInstalledOnlyAndNeitherInstallerNorLinuxProducts) {
    Fixture f;
    Product linuxCore = Listed(kCoreCode, "3.0.0", ProductType::Service);
    linuxCore.platform = "linux-x64";
    f.catalog.products = {Listed("installer", "9.0.0"), Listed("brenvik.desk", "2.0.0"), linuxCore,
                          Listed("brenvik.charts", "1.0.0")};
    f.state.products = {Record("gone.tool", "1.0.0"), Record("brenvik.charts", "1.0.0"),
                        Record("gone.tool", "2.0.0")};
    std::vector<Row> rows = BuildRows(f.catalog, f.state);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].productId, "brenvik.desk");
    EXPECT_FALSE(rows[0].installed);
    EXPECT_EQ(rows[1].productId, "brenvik.charts");
    EXPECT_TRUE(rows[1].installed);
    EXPECT_EQ(rows[2].productId, "gone.tool");  // once, with its first record
    EXPECT_FALSE(rows[2].listed);
    EXPECT_EQ(rows[2].installedRecord.version, "1.0.0");
}

// The installed version is compared with the listed one first: 1.9.0 against 2.0.0 is an update,
// 2.1.0 is newer than the list. Only when they are equal does a service show its running state.
// Start and Stop follow the service state even when the status text tells of an update.
TEST(RowsTest, StatusActionsAndKinds) {
    struct Case {
        const char* what;
        std::string listVersion;  // empty: not listed
        std::string installed;    // empty: not installed
        bool service;
        std::int32_t serviceState;
        std::wstring status;
        std::int32_t kind;
        bool primary;
        // Stays "Install", the default in Row, when there is nothing to do; canPrimary is what
        // tells whether the button may be pressed.
        std::wstring action;
        bool start;
        bool stop;
    } cases[] = {
        {"new", "2.0.0", "", false, 0, L"Not installed", 0, true, L"Install", false, false},
        {"older", "2.0.0", "1.9.0", false, 0, L"Update available", 2, true, L"Update", true, true},
        {"newer", "2.0.0", "2.1.0", false, 0, L"Newer than the list", 0, false, L"Install", true, true},
        {"equal", "2.0.0", "2.0.0", false, 0, L"Up to date", 1, false, L"Install", true, true},
        {"running service", "2.0.0", "2.0.0", true, kServiceRunning, L"Running", 5, false, L"Install", false,
         true},
        {"stopped service", "2.0.0", "2.0.0", true, kServiceStopped, L"Stopped", 6, false, L"Install", true,
         false},
        {"starting service", "2.0.0", "2.0.0", true, kServiceStarting, L"starting", 3, false, L"Install",
         true, false},
        {"running service with update", "2.0.0", "1.0.0", true, kServiceRunning, L"Update available", 2, true,
         L"Update", false, true},
        {"not listed", "", "1.0.0", false, 0, L"Installed; not in the list", 0, false, L"Install", true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const ProductType type = c.service ? ProductType::Service : ProductType::Archive;
        // Without a listed version the catalog stays empty, and the row can come only from the
        // installed record.
        if (!c.listVersion.empty()) {
            f.catalog.products = {Listed("p.one", c.listVersion, type)};
        }
        if (!c.installed.empty()) {
            InstalledProduct record = Record("p.one", c.installed, c.service ? "service" : "archive");
            record.exe = "one.exe";
            f.state.products = {record};
            f.services[L"svc.p.one"] = c.serviceState;
        }
        std::vector<RowView> views = f.Views();
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(views[0].stateText, c.status);
        EXPECT_EQ(views[0].stateKind, c.kind);
        EXPECT_EQ(views[0].canPrimary, c.primary);
        EXPECT_EQ(views[0].actionText, c.action);
        // Uninstalling depends on the record alone, so a product the list no longer names can
        // still be removed.
        EXPECT_EQ(views[0].canUninstall, !c.installed.empty());
        EXPECT_EQ(views[0].canStart, c.start);
        EXPECT_EQ(views[0].canStop, c.stop);
        EXPECT_TRUE(views[0].hasOlder);
    }
}

// The installer's own version is not part of the context, so these two minimums bracket the one
// being built: it must be at least 1.0.17 and below 1.0.18 for both expectations to hold. When
// that version moves, both numbers move with it.
TEST(RowsTest, RefusalsBeforeVersions) {
    Fixture f;
    Product needsInstaller = Listed("p.one", "2.0.0");
    needsInstaller.minInstallerVersion = "1.0.18";
    Product oldEnough = Listed("p.two", "2.0.0");
    oldEnough.minInstallerVersion = "1.0.17";
    f.catalog.products = {needsInstaller, oldEnough};
    std::vector<RowView> views = f.Views();
    EXPECT_EQ(views[0].stateText, L"needs installer 1.0.18");
    EXPECT_EQ(views[0].stateKind, 3);
    EXPECT_FALSE(views[0].canPrimary);
    EXPECT_EQ(views[1].stateText, L"Not installed");

    // The listed 2.0.0 is now below the floor, so the row that could be installed a moment ago is
    // refused.
    f.floor = "2.5.0";
    views = f.Views();
    EXPECT_EQ(views[1].stateText, L"below 2.5.0, not allowed");
    EXPECT_FALSE(views[1].canPrimary);

    // A missing component is named but the row stays installable: the install explains it.
    f.floor.clear();
    f.catalog.products[1].requires_ = {{"webview2", ""}};
    f.missing = {"webview2"};
    // Built by hand instead of through Views, because the installable flag is read from the Row
    // after DescribeRow has set it.
    std::vector<Row> rows = BuildRows(f.catalog, f.state);
    RowView view = DescribeRow(rows[1], f.Context());
    EXPECT_EQ(view.stateKind, 3);
    // Checks only that the text starts with "needs: "; the wording for the component after it is
    // left open.
    EXPECT_EQ(view.stateText.rfind(L"needs: ", 0), 0u);
    EXPECT_TRUE(rows[1].installable);
    EXPECT_TRUE(view.canPrimary);
}

// A failed install or update marks its own row in the error tone until something succeeds;
// other rows, and a row the failure no longer concerns, keep their usual status.
TEST(RowsTest, AFailedInstallMarksItsRowUntilItIsNoLongerWaiting) {
    // The listed version is 2.0.0 throughout. A pending record outranks a failure of the same
    // product, and both give way once the installed version equals the listed one. An installed
    // 1.0.0 turns the wording from "Install" into "Update".
    struct Case {
        const char* what;
        std::string installed;  // empty: not installed
        std::string failed;
        std::wstring status;
        std::int32_t kind;
        bool pending = false;  // the install's answer never came and the computer shows a part of it
    } cases[] = {
        {"install failed", "", "p.one", L"Install failed", 4},
        {"update failed", "1.0.0", "p.one", L"Update failed", 4},
        {"another product failed", "", "p.two", L"Not installed", 0},
        {"installed since", "2.0.0", "p.one", L"Up to date", 1},
        {"nothing failed", "", "", L"Not installed", 0},
        {"install left unfinished", "", "p.one", L"Install not finished", 3, true},
        {"update left unfinished", "1.0.0", "p.one", L"Update not finished", 3, true},
        {"unfinished from an earlier run", "", "", L"Install not finished", 3, true},
        {"pending but since installed", "2.0.0", "", L"Up to date", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.catalog.products = {Listed("p.one", "2.0.0")};
        if (!c.installed.empty()) {
            f.state.products = {Record("p.one", c.installed)};
        }
        if (c.pending) {
            // The pending record carries the listed version and is kept apart from the installed
            // products, so a case can be pending with or without an installed one.
            f.state.SetPending(Record("p.one", "2.0.0"));
        }
        f.failedInstall = c.failed;
        const std::vector<RowView> views = f.Views();
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(views[0].stateText, c.status);
        EXPECT_EQ(views[0].stateKind, c.kind);
        // Trying again is still offered.
        EXPECT_EQ(views[0].canPrimary, c.installed != "2.0.0");
    }
}

// Sizes are shown in units of 1048576 bytes, rounded up: 1 byte and 1048576 bytes both give 1 MB,
// one byte more gives 2 MB. A size of 0 leaves the size out, and a service shows its start note in
// place of a size.
TEST(RowsTest, KindLineSizesAndNeeds) {
    struct Case {
        std::uint64_t size;
        bool service;
        std::wstring line;
    } cases[] = {
        {0, false, L"Desktop program"},
        {1, false, L"Desktop program \u00b7 1 MB"},
        {1048576, false, L"Desktop program \u00b7 1 MB"},
        {1048577, false, L"Desktop program \u00b7 2 MB"},
        {5000000, true, L"Service \u00b7 starts with the system"},
    };
    for (const Case& c : cases) {
        Fixture f;
        Product product = Listed("p.one", "1.0.0", c.service ? ProductType::Service : ProductType::Archive);
        product.size = c.size;
        f.catalog.products = {product};
        EXPECT_EQ(f.Views()[0].description, c.line) << c.size;
    }
    Fixture f;
    Product product = Listed("p.one", "1.0.0");
    // The core's minimum version is shown with a plus sign, and without a version only its code is
    // shown. The second requirement does not appear in the expected line.
    product.productRequirements = {{kCoreCode, "3.1"}, {"other", ""}};
    Product plain = Listed("p.two", "1.0.0");
    plain.productRequirements = {{kCoreCode, ""}};
    f.catalog.products = {product, plain};
    std::vector<RowView> views = f.Views();
    EXPECT_EQ(views[0].description, L"Desktop program \u00b7 needs brenvik.core 3.1+");
    EXPECT_EQ(views[1].description, L"Desktop program \u00b7 needs brenvik.core");
}

// The own list is empty, so the three rows come from the records. The first product has a name in
// both the record and the other channel, which shows that the record wins; the second has one only
// in the other channel; the third has neither and falls back to its code.
TEST(RowsTest, NamesFallBackFromListToRecordToOtherChannelToCode) {
    Fixture f;
    Product other = Listed("gone.two", "1.0.0");
    other.name = "From the other channel";
    f.other.products = {Listed("gone.one", "1.0.0"), other};
    InstalledProduct named = Record("gone.one", "1.0.0");
    named.name = "Kept name";
    f.state.products = {named, Record("gone.two", "1.0.0"), Record("gone.three", "1.0.0")};
    std::vector<RowView> views = f.Views();
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0].name, L"Kept name");
    EXPECT_EQ(views[1].name, L"From the other channel");
    EXPECT_EQ(views[2].name, L"gone.three");
}

// A lock takes over both the key line and the status, even while the service runs. Otherwise the
// key line tells the protection, unless the service is stopped, where a kept sign-in result is
// shown or the line stays empty.
TEST(RowsTest, CoreKeyLines) {
    struct Case {
        const char* what;
        std::int32_t serviceState;
        CoreRowFacts core;
        std::wstring keyText;
        std::int32_t keyKind;
        std::wstring status;
        bool activate, choose, change, chip, signIn;
    };
    CoreRowFacts answered;
    answered.letIn = true;
    answered.code = 0;
    // Each case starts from a copy of the answered facts, so it spells out only what differs and
    // cannot affect the next one.
    auto with = [&](auto change) {
        CoreRowFacts facts = answered;
        change(facts);
        return facts;
    };
    const Case cases[] = {
        {"waits for its password", kServiceRunning, with([](CoreRowFacts& c) { c.lock = 2; }),
         L"Locked: activate", 3, L"Locked: activate", true, false, false, false, false},
        {"no password yet", kServiceRunning, with([](CoreRowFacts& c) { c.lock = 1; }),
         L"Locked: choose the activation password", 3, L"Locked: choose the activation password", false, true,
         false, false, false},
        {"chip", kServiceRunning, with([](CoreRowFacts& c) { c.keyProtection = 1; }),
         L"Protected by this computer's chip", 1, L"Running", false, false, false, false, false},
        {"password, chip could take", kServiceRunning, with([](CoreRowFacts& c) {
             c.keyProtection = 2;
             c.chipCouldTake = true;
             c.loggedIn = true;
         }),
         L"Protected by your activation password", 2, L"Running", false, false, true, true, false},
        {"nobody signed in on the core", kServiceRunning, with([](CoreRowFacts& c) {
             c.keyProtection = 1;
             c.signedInHere = true;
             c.registeredHere = true;
         }),
         L"Protected by this computer's chip", 1, L"Running", false, false, false, false, true},
        {"stopped: the kept sign-in result, core offline", kServiceStopped, with([](CoreRowFacts& c) {
             c.keyProtection = 1;
             c.signedInHere = true;
             c.registeredHere = true;
             c.hasSignInResult = true;
             c.signInTitle = L"Offline";
             c.signInOffline = true;
         }),
         L"Offline", 2, L"Stopped", false, false, false, false, true},
        {"stopped, nothing known", kServiceStopped, answered, L"", 0, L"Stopped", false, false, false, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.catalog.products = {Listed(kCoreCode, "3.0.0", ProductType::Service)};
        // Installed and listed versions are equal, so no update text hides the service state in
        // the status.
        f.state.products = {Record(kCoreCode, "3.0.0", "service")};
        f.services[L"svc.brenvik.core"] = c.serviceState;
        f.core = c.core;
        RowView view = f.Views()[0];
        EXPECT_TRUE(view.canDoor);
        EXPECT_TRUE(view.isCore);
        EXPECT_EQ(view.keyText, c.keyText);
        EXPECT_EQ(view.keyKind, c.keyKind);
        EXPECT_EQ(view.stateText, c.status);
        EXPECT_EQ(view.canActivate, c.activate);
        EXPECT_EQ(view.canChoosePassword, c.choose);
        EXPECT_EQ(view.canChangePassword, c.change);
        EXPECT_EQ(view.canMoveToChip, c.chip);
        EXPECT_EQ(view.canSignCoreIn, c.signIn);
    }
}

TEST(RowsTest, SelectionFollowsTheProductAcrossReloads) {
    Fixture f;
    f.catalog.products = {Listed("a.one", "1.0.0"), Listed("b.two", "1.0.0"), Listed("c.three", "1.0.0")};
    ScreenModel model;
    std::vector<std::string> shown;
    std::vector<Row> rows = BuildRows(f.catalog, f.state);
    SyncView(rows, shown, f.Context(), f.state, L"me@example.com", std::nullopt, model);
    // Selects c.three, the row that has to be followed through both reloads.
    model.selectedRow = 2;

    f.catalog.products.insert(f.catalog.products.begin(), Listed("new.first", "1.0.0"));
    rows = BuildRows(f.catalog, f.state);
    // The rows are already the new ones here, so the selected product can be found only through
    // the ids kept in shown: index 2 was c.three, which now stands at index 3.
    SyncView(rows, shown, f.Context(), f.state, L"me@example.com", std::nullopt, model);
    EXPECT_EQ(model.selectedRow, 3);
    EXPECT_EQ(model.rows[3].name, L"Name of c.three");
    EXPECT_EQ(model.accountText, L"me@example.com");

    f.catalog.products.pop_back();
    rows = BuildRows(f.catalog, f.state);
    SyncView(rows, shown, f.Context(), f.state, L"", std::nullopt, model);
    // When the selected product has gone, the selection is cleared and does not move to a
    // neighbouring row; new.first, a.one and b.two remain.
    EXPECT_EQ(model.selectedRow, -1);
    EXPECT_EQ(model.rows.size(), 3u);
}

// Line ends and spaces after "off" are ignored, but a leading space or capitals make it another
// value, and any value other than "off" leaves the animations on, as does a file that could not be
// read.
TEST(RowsTest, ChannelChoiceAndAnimationSwitch) {
    struct Case {
        std::optional<std::string> setting;
        bool animate;
    } cases[] = {
        {std::nullopt, true}, {"off", false},   {"off\r\n", false}, {"off \n\n", false},
        {"OFF\n", true},      {" off\n", true}, {"on", true},       {"", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnimationsOn(c.setting), c.animate) << (c.setting ? *c.setting : "(none)");
    }
    Fixture f;
    ScreenModel model;
    std::vector<Row> rows;
    std::vector<std::string> shown;
    // The same model serves all three passes, so after "prerelease" has set the choice the other
    // two must clear it again. The capitalised spelling does not count as the prerelease channel.
    for (const char* channel : {"prerelease", "Prerelease", "production"}) {
        f.state.channel = channel;
        SyncView(rows, shown, f.Context(), f.state, L"", std::string("off"), model);
        EXPECT_EQ(model.prereleaseChosen, f.state.channel == "prerelease") << channel;
        EXPECT_FALSE(model.animate);
    }
}

}  // namespace
}  // namespace nv
