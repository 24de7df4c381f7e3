// The second half of the main road through the application's own functions, against the API
// double and the test release keys: a product that needs another is installed with progress,
// started, refused an update while it runs, updated, refused a damaged download and a downgrade,
// taken back to an older version through the older-versions dialog and uninstalled. Checked
// through the screens model, installer.log, state.json, the folders and the links.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/door_flow_win.h"
#include "app/install_flow_win.h"
#include "app/load.h"
#include "app/older_versions_win.h"
#include "app/removal_win.h"
#include "app/row_actions_win.h"
#include "app/sign_in_win.h"
#include "app/tray_win.h"
#include "products/service_control.h"
#include "foundation/running_programs.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "testing/api_double.h"
#include "testing/api_world.h"
#include "testing/release_signer.h"
#include "testing/software_key_store.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"
#include "testing/wait_until.h"
#include "testing/window_driver.h"
#include "testing/zip_builder.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using screens::Dialog;
using test::ApiDouble;
using test::ApiWorld;

constexpr char kEmail[] = "ivy@norvale.example";
constexpr char kPassword[] = "install-road-password";

std::string TestProgramBytes() {
    std::string bytes;
    ReadWholeFile(TestToolsFolder() + L"\\nv-test-program.exe", bytes);
    return bytes;
}

std::string Quoted(const std::string& text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}

// A product list entry as the API gives it.
std::string EntryJson(const Product& p) {
    std::string json = "{\"code\":" + Quoted(p.code) + ",\"name\":" + Quoted(p.name) +
                       ",\"type\":\"archive\",\"version\":" + Quoted(p.version) +
                       ",\"url\":" + Quoted(p.url) + ",\"sha256\":" + Quoted(p.sha256) +
                       ",\"signature\":" + Quoted(p.signature) + ",\"size\":" + std::to_string(p.size) +
                       ",\"platform\":\"win-x64\",\"exe\":" + Quoted(p.exe) +
                       ",\"shortcut\":" + Quoted(p.shortcut) + ",\"releasedUtc\":" + Quoted(p.releasedUtc);
    if (!p.productRequirements.empty()) {
        json += ",\"productRequirements\":[{\"code\":" + Quoted(p.productRequirements[0].code) + "}]";
    }
    return json + "}";
}

std::string ListJson(const std::vector<Product>& products) {
    std::string json = "[";
    for (const Product& p : products) {
        json += (json.size() > 1 ? "," : "") + EntryJson(p);
    }
    return json + "]";
}

class InstallRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_API_DOUBLE();
        SetElevationOverrideForTests(false);
        program_ = TestProgramBytes();
        ASSERT_FALSE(program_.empty());
        app.locations = LocationsUnderRoot(root.Path());
        for (const std::wstring* folder : {&app.locations.products, &app.locations.installer,
                                           &app.locations.desktop, &app.locations.startMenu}) {
            ASSERT_TRUE(SafeMakeFolders(*folder));
        }
        app.auth.baseUrl = world.BaseUrl();
        InstallDeviceKey(app.auth);
        app.auth.hostWorkstationId = [] { return std::optional<std::string>("ws_installroad"); };
        app.flows.startLoad = [this](const std::wstring& text) { StartLoad(app, text); };
        InstallProductFlows(app);
        ASSERT_TRUE(world.Configure(std::string("{\"email\":\"") + kEmail + "\",\"password\":\"" + kPassword +
                                    "\"}"));
        AuthAnswer answer = app.auth.SignIn(kEmail, kPassword);
        ASSERT_EQ(answer.state, AuthState::Tokens) << answer.message;
        app.accessToken = answer.accessToken;
        app.refreshToken = answer.refreshToken;
        app.account = kEmail;
    }
    void TearDown() override {
        JoinAllWorkers(app);
        SetElevationOverrideForTests(std::nullopt);
        ApiDouble::Reset(world.Prefix());
    }

    // A signed release whose package the double serves; the program in it shows one window when
    // started bare, and its readme names the version. `padding` stored bytes make it large; a
    // large package is served in slow chunks so that the download reports progress on the way.
    Product Serve(const std::string& code, const std::string& version,
                  std::vector<ProductRequirement> needs = {}, std::size_t padding = 0) {
        testzip::Zip package;
        package.entries = {{.name = "bin/"},
                           {.name = "bin/app.exe", .data = program_},
                           {.name = "bin/app.exe.windows", .data = "1"},
                           {.name = "readme.txt", .data = "version " + version, .method = 8}};
        if (padding > 0) {
            std::string data(padding, '\0');
            for (std::size_t i = 0; i < padding; ++i) {
                data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
            }
            package.entries.push_back({.name = "data.bin", .data = data});
        }
        test::ScriptedAnswer slowly;
        if (padding > 0) {
            slowly.mode = "slow";
            slowly.chunk = 262144;
            slowly.delay = 0.25;
        }
        Product p;
        EXPECT_TRUE(test::ServePackage(world.Prefix() + "/pkg/" + code + "-" + version + ".zip",
                                       package.Build(), p, slowly));
        p.code = code;
        p.name = "Norvale " + code;
        p.type = ProductType::Archive;
        p.version = version;
        p.platform = "win-x64";
        p.channel = "production";
        p.exe = "bin/app.exe";
        p.shortcut = "Norvale " + code;
        p.releasedUtc = "2026-0" + version.substr(0, 1) + "-01T10:00:00Z";
        p.productRequirements = std::move(needs);
        for (const ProductRequirement& r : p.productRequirements) {
            p.requiredCodes.push_back(r.code);
        }
        return SignedProduct(p);
    }

    void Offer(const std::vector<Product>& list, const std::vector<Product>& versions = {}) {
        ASSERT_TRUE(world.Configure("{\"products\":{\"production\":" + ListJson(list) +
                                    "},\"versions\":{\"nv.a\":" + ListJson(versions) + "}}"));
    }

    // Hands queued results to the message callback until `done` holds; keeps every progress
    // fraction and caption shown on the way.
    void Pump(std::uint32_t message, const std::function<bool()>& done) {
        for (int i = 0; i < 6000; ++i) {
            while (app.results.Size() > 0) {
                const std::size_t before = app.results.Size();
                HandleAppMessage(app, AppMessage::Progress, 0, 0);
                fractions.push_back(app.screens.progress);
                captions.push_back(app.screens.progressText);
                HandleAppMessage(app, message, 0, 0);
                if (app.results.Size() == before) {
                    break;
                }
            }
            if (done()) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "no result came";
    }
    void PumpTask() {
        Pump(AppMessage::TaskResult, [this] { return !app.busy.load(); });
    }
    void Load() {
        Press(app, PressId::Refresh);
        Pump(AppMessage::Load, [this] { return !app.busy.load(); });
    }
    void Select(const std::string& code) {
        for (std::size_t i = 0; i < app.rows.size(); ++i) {
            if (app.rows[i].productId == code) {
                Press(app, PressId::ProductRowBase + static_cast<std::int32_t>(i));
                return;
            }
        }
        ADD_FAILURE() << code << " has no row";
    }

    std::string Readme(const std::string& code) {
        std::string bytes;
        ReadWholeFile(app.locations.ProductFolder(code) + L"\\readme.txt", bytes);
        return bytes;
    }
    std::string InstalledVersion(const std::string& code) {
        const InstallerState state = LoadState(InstallerFile(app, L"\\state.json"));
        const InstalledProduct* record = state.FindProduct(code);
        return record != nullptr ? record->version : "";
    }
    std::string Log() {
        std::string bytes;
        ReadWholeFile(InstallerFile(app, L"\\installer.log"), bytes);
        return bytes;
    }
    static bool Exists(const std::wstring& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    testing::ScopedSoftwareKeyStores stores;
    ApiWorld world;
    TempFolder root;
    App app;
    std::string program_;
    std::vector<double> fractions;
    std::vector<std::wstring> captions;
};

TEST_F(InstallRoadTest, InstallStartUpdateRefusalsOlderVersionAndUninstall) {
    ScreenModel& m = app.screens;
    const Product b1 = Serve("nv.b", "1.0");
    const Product a1 = Serve("nv.a", "1.0", {{"nv.b", ""}}, 2u << 20);
    Offer({a1, b1});
    Load();
    ASSERT_EQ(m.screen, Screen::Products);
    ASSERT_EQ(m.rows.size(), 2u);

    // Install A: B comes first, the bar moves while the large package comes in.
    Select("nv.a");
    Press(app, PressId::Primary);
    EXPECT_TRUE(m.busy);
    EXPECT_EQ(m.progressText, L"Working");
    PumpTask();
    EXPECT_EQ(m.statusText, L"Norvale nv.a 1.0 is installed.");
    EXPECT_FALSE(m.busy);
    bool moved = false;
    for (double f : fractions) {
        moved = moved || (f > 0 && f < 1);
    }
    EXPECT_TRUE(moved) << "no download progress between 0 and 1 was shown";
    bool stepShown = false;
    for (const std::wstring& caption : captions) {
        stepShown = stepShown || caption.find(L"Norvale nv.b") != std::wstring::npos;
    }
    EXPECT_TRUE(stepShown);
    EXPECT_EQ(InstalledVersion("nv.a"), "1.0");
    EXPECT_EQ(InstalledVersion("nv.b"), "1.0");
    EXPECT_EQ(Readme("nv.a"), "version 1.0");
    EXPECT_TRUE(Exists(app.locations.desktop + L"\\Norvale nv.a.lnk"));
    EXPECT_TRUE(Exists(app.locations.startMenu + L"\\Norvale nv.b.lnk"));
    std::string log = Log();
    const std::size_t bLine = log.find("install ok: nv.b 1.0: ");
    const std::size_t aLine = log.find("install ok: nv.a 1.0: ");
    EXPECT_NE(bLine, std::string::npos) << log;
    EXPECT_NE(aLine, std::string::npos) << log;
    EXPECT_LT(bLine, aLine);
    Select("nv.a");
    ASSERT_EQ(m.selectedRow, 0);
    EXPECT_EQ(m.rows[0].installedVersion, L"1.0");
    EXPECT_EQ(m.rows[0].stateText, L"Up to date");

    // Start it: the program's window appears.
    const std::wstring program = app.locations.ProductFolder("nv.a") + L"\\bin\\app.exe";
    Press(app, PressId::Start);
    EXPECT_EQ(m.statusText, L"Started.");
    ASSERT_TRUE(test::WaitUntil([&] { return Exists(program + L".ready"); }, 10000));

    // An update while it runs leaves 1.0 in place and says why.
    const Product a2 = Serve("nv.a", "2.0", {{"nv.b", ""}});
    Offer({a2, b1});
    Load();
    Select("nv.a");
    EXPECT_EQ(m.rows[0].actionText, L"Update");
    Press(app, PressId::Primary);
    PumpTask();
    EXPECT_EQ(m.statusText, L"Close Norvale nv.a first: it is running.");
    EXPECT_EQ(m.failedStatusText, m.statusText) << "a failure is shown in the danger tone";
    EXPECT_EQ(InstalledVersion("nv.a"), "1.0");
    EXPECT_EQ(Readme("nv.a"), "version 1.0");
    EXPECT_NE(Log().find("install failed: nv.a 2.0: Close Norvale nv.a first: it is running."),
              std::string::npos);

    // Close asks its window to go; then the update goes through.
    Press(app, PressId::Stop);
    EXPECT_EQ(m.statusText, L"Asked it to close.");
    ASSERT_TRUE(
        test::WaitUntil([&] { return !IsAnythingRunningFrom(app.locations.ProductFolder("nv.a")); }, 10000));
    Press(app, PressId::Primary);
    PumpTask();
    EXPECT_EQ(m.statusText, L"Norvale nv.a 2.0 is installed.");
    EXPECT_NE(m.failedStatusText, m.statusText);
    EXPECT_EQ(InstalledVersion("nv.a"), "2.0");
    EXPECT_EQ(Readme("nv.a"), "version 2.0");

    // A damaged download of 3.0 is thrown away: 2.0 stays.
    Product a3 = Serve("nv.a", "3.0", {{"nv.b", ""}});
    test::ScriptedAnswer damaged;
    damaged.path = world.Prefix() + "/pkg/nv.a-3.0.zip";
    damaged.body = std::string(static_cast<std::size_t>(a3.size), 'x');
    ASSERT_TRUE(ApiDouble::Script(damaged));
    Offer({a3, b1}, {a1, a2});
    Load();
    Press(app, PressId::Primary);
    PumpTask();
    EXPECT_EQ(m.statusText,
              L"The download does not match its checksum, so it was thrown away. Nothing was changed.");
    EXPECT_EQ(InstalledVersion("nv.a"), "2.0");
    EXPECT_EQ(Readme("nv.a"), "version 2.0");

    // An older release asked for without the older flag is refused.
    Install(app, a1, false);
    PumpTask();
    EXPECT_EQ(m.statusText,
              L"Norvale nv.a 2.0 is installed, and 1.0 is older. Nothing was changed. To go back to an older "
              L"version on purpose, choose it under \"Older version...\".");
    EXPECT_EQ(InstalledVersion("nv.a"), "2.0");

    // Chosen on purpose through the dialog, 1.0 goes back in place.
    Press(app, PressId::OlderVersion);
    EXPECT_EQ(m.dialog, Dialog::OlderVersions);
    EXPECT_TRUE(m.versionsLoading);
    Pump(AppMessage::OlderVersions, [this] { return !app.olderRunning; });
    EXPECT_FALSE(m.versionsLoading);
    ASSERT_EQ(m.versionRows.size(), 1u);  // 2.0 is the installed one
    EXPECT_EQ(m.versionRows[0].version, L"1.0");
    EXPECT_EQ(m.versionRows[0].note, L"released 2026-01-01 \u00b7 older than 2.0");
    EXPECT_EQ(m.versionSelected, 0);
    Press(app, PressId::VersionRowBase);
    Press(app, PressId::DialogPrimary);
    EXPECT_EQ(m.dialog, Dialog::None);
    EXPECT_NE(Log().find("older version chosen: nv.a 1.0 over 2.0"), std::string::npos);
    PumpTask();
    EXPECT_EQ(m.statusText, L"Norvale nv.a 1.0 is installed.");
    EXPECT_EQ(InstalledVersion("nv.a"), "1.0");
    EXPECT_EQ(Readme("nv.a"), "version 1.0");

    // Uninstall after the confirmation: the folder, the links and the record go; B stays.
    Select("nv.a");
    Press(app, PressId::Uninstall);
    EXPECT_EQ(m.dialog, Dialog::RemoveProduct);
    Press(app, PressId::DialogPrimary);
    PumpTask();
    EXPECT_EQ(m.statusText, L"Uninstalled.");
    EXPECT_EQ(InstalledVersion("nv.a"), "");
    EXPECT_EQ(InstalledVersion("nv.b"), "1.0");
    EXPECT_FALSE(Exists(app.locations.ProductFolder("nv.a")));
    EXPECT_FALSE(Exists(app.locations.desktop + L"\\Norvale nv.a.lnk"));
    EXPECT_NE(Log().find("uninstall ok: nv.a: Uninstalled."), std::string::npos);
}

// A needed service product is installed but its service does not start: the product that needs
// it is not installed, and the status says which service is not running.
TEST_F(InstallRoadTest, ANeededServiceThatDoesNotStartStopsTheInstall) {
    Product feed = Serve("nv.feed", "1.0");
    feed.type = ProductType::Service;
    feed.serviceName = "NvFeed" + std::to_string(GetCurrentProcessId());
    const Product desk = Serve("nv.desk", "1.0", {{"nv.feed", ""}});
    app.catalog.products = {desk, feed};
    std::vector<std::string> ops;
    app.productSystem.makeCoreJobRunner = [&ops]() -> JobRunner {
        return [&ops](const Job& job) {
            ops.push_back(job.GetString("op"));
            Result r;
            r.ok = true;
            r.message = "Installed, but it did not start: The service started and stopped again at once.";
            return r;
        };
    };
    Install(app, desk, false);
    PumpTask();
    EXPECT_EQ(ops, std::vector<std::string>{"apply"});
    EXPECT_EQ(
        app.screens.statusText,
        L"Norvale nv.desk needs Norvale nv.feed running: Norvale nv.feed 1.0: Installed, but it did not "
        L"start: The service started and stopped again at once.");
    EXPECT_EQ(InstalledVersion("nv.feed"), "1.0");
    EXPECT_EQ(InstalledVersion("nv.desk"), "");
    EXPECT_FALSE(Exists(app.locations.ProductFolder("nv.desk")));
    EXPECT_NE(Log().find("install ok: nv.feed 1.0: "), std::string::npos) << Log();
    EXPECT_EQ(Log().find("nv.desk 1.0"), std::string::npos) << Log();
}

// The same road through the program's own window: signed in by typing, the product installed,
// started (or refused as administrator without its files' record), asked to close and uninstalled
// with clicks, pictures taken on the way.
TEST_F(InstallRoadTest, InstallStartCloseAndUninstallThroughTheProgramsWindow) {
    const Product b1 = Serve("nv.b", "1.0");
    const Product a1 = Serve("nv.a", "1.0", {{"nv.b", ""}}, 2u << 20);
    Offer({a1, b1});
    TempFolder runRoot;
    const Locations run = LocationsUnderRoot(runRoot.Path());
    test::ProgramStart start;
    start.program = test::BuiltProgram(L"testing\\nv-installer-soft-keys.exe");
    start.root = runRoot.Path();
    start.api = Utf8ToWide(world.BaseUrl());
    start.keyFile = runRoot.Join(L"keys");
    test::ProgramWindow program(start);
    ASSERT_TRUE(program.Started());
    ASSERT_NE(program.Window(), nullptr);
    ASSERT_TRUE(program.WaitFor(
        [](const Json& v) {
            return test::ViewNumber(v, "screen") == 0 && test::ViewNumber(v, "signInMode") == 0;
        },
        "the sign-in form"));
    ASSERT_TRUE(program.Type(PressId::EmailField, Utf8ToWide(kEmail)));
    ASSERT_TRUE(program.Type(PressId::PasswordField, Utf8ToWide(kPassword)));
    ASSERT_TRUE(program.Press(PressId::SignIn));
    const auto listed = program.WaitFor(
        [](const Json& v) {
            const Json* rows = v.Find("rows");
            return test::ViewNumber(v, "screen") == 1 && rows != nullptr && rows->items.size() == 2;
        },
        "the product list");
    ASSERT_TRUE(listed);
    int row = -1;
    for (std::size_t i = 0; i < listed->Find("rows")->items.size(); ++i) {
        if (test::ViewText(listed->Find("rows")->items[i], "name") == "Norvale nv.a") {
            row = static_cast<int>(i);
        }
    }
    ASSERT_GE(row, 0);
    const auto rowIs = [row](const Json& v, const char* member, const std::string& text) {
        const Json* rows = v.Find("rows");
        return rows != nullptr && static_cast<std::size_t>(row) < rows->items.size() &&
               test::ViewText(rows->items[static_cast<std::size_t>(row)], member) == text;
    };
    const auto status = [](const std::string& text) {
        return [text](const Json& v) { return test::ViewText(v, "statusText") == text; };
    };

    // Install: the footer shows the task while the large package comes in slowly.
    ASSERT_TRUE(program.Press(PressId::ProductRowBase + row));
    ASSERT_TRUE(program.Press(PressId::Primary));
    program.WaitFor(
        [](const Json& v) {
            return test::ViewNumber(v, "busy") != 0 ||
                   test::ViewText(v, "statusText").find("installed") != std::string::npos;
        },
        "the task");
    EXPECT_TRUE(program.Screenshot("e2e_install_pressed"));
    ASSERT_TRUE(program.WaitFor(
        [&](const Json& v) {
            // As administrator (always, under Wine) the message may go on about the files' record.
            return test::ViewNumber(v, "busy") == 0 &&
                   test::ViewText(v, "statusText").rfind("Norvale nv.a 1.0 is installed.", 0) == 0 &&
                   rowIs(v, "installed", "1.0");
        },
        "the installed product", 180000));
    EXPECT_TRUE(program.Screenshot("e2e_install_done"));
    const InstallerState state = LoadState(run.installer + L"\\state.json");
    ASSERT_NE(state.FindProduct("nv.a"), nullptr);
    ASSERT_NE(state.FindProduct("nv.b"), nullptr);
    EXPECT_EQ(state.FindProduct("nv.a")->version, "1.0");
    std::string log;
    ReadWholeFile(run.installer + L"\\installer.log", log);
    EXPECT_NE(log.find("install ok: nv.b 1.0: "), std::string::npos) << log;
    EXPECT_NE(log.find("install ok: nv.a 1.0: "), std::string::npos) << log;
    EXPECT_TRUE(Exists(run.desktop + L"\\Norvale nv.a.lnk"));

    // Start, as administrator (always, under Wine): the checked start needs the record of the
    // product's files. The install said whether it could make one (under Wine the test root's
    // Program Files belongs to the user, so it cannot); the start's outcome must follow from that.
    const std::size_t installed = log.find("install ok: nv.a 1.0: ");
    ASSERT_NE(installed, std::string::npos) << log;
    const std::string installLine = log.substr(installed, log.find('\n', installed) - installed);
    const bool recorded = installLine.find("Its files could not be recorded") == std::string::npos;
    const std::wstring folder = run.ProductFolder("nv.a");
    ASSERT_TRUE(program.Press(PressId::Start));
    const auto started = program.WaitFor(
        [&](const Json& v) { return status("Started.")(v) || test::ViewNumber(v, "dialog") == 10; },
        "the start");
    ASSERT_TRUE(started);
    if (recorded) {
        ASSERT_EQ(test::ViewNumber(*started, "dialog"), 0) << test::ViewText(*started, "dialogText");
        EXPECT_TRUE(test::WaitUntil([&] { return Exists(folder + L"\\bin\\app.exe.ready"); }, 10000));
        ASSERT_TRUE(program.Press(PressId::Stop));
        ASSERT_TRUE(program.WaitFor(status("Asked it to close."), "the close"));
        EXPECT_TRUE(test::WaitUntil([&] { return !IsAnythingRunningFrom(folder); }, 10000));
    } else {
        // Refused for the missing record, and for nothing else; Repair is offered and nothing runs.
        ASSERT_EQ(test::ViewNumber(*started, "dialog"), 10) << test::ViewText(*started, "statusText");
        EXPECT_TRUE(program.Screenshot("e2e_start_refused"));
        EXPECT_EQ(
            test::ViewText(*started, "dialogText")
                .rfind("Not started: Norvale nv.a has no record of its files from a signed download", 0),
            0u)
            << test::ViewText(*started, "dialogText");
        EXPECT_TRUE(test::ViewRegion(*started, PressId::DialogPrimary).has_value());  // Repair
        ReadWholeFile(run.installer + L"\\installer.log", log);
        EXPECT_NE(log.find("start refused: nv.a: Not started: Norvale nv.a has no record of its files"),
                  std::string::npos)
            << log;
        EXPECT_FALSE(IsAnythingRunningFrom(folder));
        EXPECT_FALSE(Exists(folder + L"\\bin\\app.exe.ready"));
        ASSERT_TRUE(program.Press(PressId::DialogSecond));
        ASSERT_TRUE(
            program.WaitFor([](const Json& v) { return test::ViewNumber(v, "dialog") == 0; }, "no dialog"));
        ASSERT_TRUE(program.Press(PressId::Stop));
        ASSERT_TRUE(program.WaitFor(status("It is not running."), "the close"));
    }

    // Uninstall after the confirmation.
    ASSERT_TRUE(program.Press(PressId::Uninstall));
    ASSERT_TRUE(
        program.WaitFor([](const Json& v) { return test::ViewNumber(v, "dialog") == 2; }, "the question"));
    EXPECT_TRUE(program.Screenshot("e2e_uninstall_question"));
    ASSERT_TRUE(program.Press(PressId::DialogPrimary));
    ASSERT_TRUE(program.WaitFor(
        [&](const Json& v) { return test::ViewNumber(v, "busy") == 0 && status("Uninstalled.")(v); },
        "the uninstall", 120000));
    EXPECT_EQ(LoadState(run.installer + L"\\state.json").FindProduct("nv.a"), nullptr);
    EXPECT_FALSE(Exists(folder));
    EXPECT_FALSE(Exists(run.desktop + L"\\Norvale nv.a.lnk"));
    ReadWholeFile(run.installer + L"\\installer.log", log);
    EXPECT_NE(log.find("uninstall ok: nv.a: Uninstalled."), std::string::npos);
    ASSERT_TRUE(program.Press(PressId::Close));
    EXPECT_EQ(program.WaitForExit(30000), 0u);
}

// The decisions of an Install press that come before any download: a missing component, the
// planner's refusal, the core's set-up dialog and a needed service that must be started first.
class InstallDecisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetElevationOverrideForTests(false);
        app.locations = LocationsUnderRoot(root.Path());
        ASSERT_TRUE(SafeMakeFolders(app.locations.installer));
        app.account = "ivy@norvale.example";
        app.productSystem.probe = [this](const std::string& id) {
            ComponentStatus status;
            status.present = id != missing;
            status.version = "14.38";
            return status;
        };
        app.productSystem.computerName = [] { return std::string("DESK-7"); };
        app.productSystem.serviceState = [](const std::wstring&) { return kServiceStopped; };
        app.productSystem.makeCoreJobRunner = [this]() -> JobRunner {
            return [this](const Job& job) {
                jobs.push_back(job.Dump());
                return startAnswer;
            };
        };
    }
    void TearDown() override {
        JoinAllWorkers(app);
        SetElevationOverrideForTests(std::nullopt);
    }

    static Product Make(const std::string& code, ProductType type, std::vector<std::string> needs = {}) {
        Product p;
        p.code = code;
        p.name = "Norvale " + code;
        p.type = type;
        p.version = "1.0";
        p.platform = "win-x64";
        p.url = "https://localhost:1/none.zip";
        p.serviceName = type == ProductType::Service ? "Nv" + code : "";
        for (const std::string& need : needs) {
            p.productRequirements.push_back({need, ""});
            p.requiredCodes.push_back(need);
        }
        return p;
    }
    std::string Log() {
        std::string bytes;
        ReadWholeFile(InstallerFile(app, L"\\installer.log"), bytes);
        return bytes;
    }
    // An unrelated task that ends well ("Stopped."), run to its end.
    void RunATaskThatSucceeds() {
        ASSERT_TRUE(RunInBackground(app, [](const ProgressFunction&) {
            Result done;
            done.ok = true;
            done.message = "Stopped.";
            return done;
        }));
        RunToTheEnd();
    }
    void RunToTheEnd() {
        for (int i = 0; i < 3000 && app.busy.load(); ++i) {
            HandleAppMessage(app, AppMessage::Progress, 0, 0);
            captions.push_back(app.screens.progressText);
            HandleAppMessage(app, AppMessage::TaskResult, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(app.busy.load());
    }

    TempFolder root;
    App app;
    std::string missing;
    std::vector<std::string> jobs;
    std::vector<std::wstring> captions;
    Result startAnswer = Result::Failure("The service did not start.");
};

TEST_F(InstallDecisionTest, MissingComponentRefusedPlanAndTheCoresSetUpComeFirst) {
    ScreenModel& m = app.screens;
    Product desk = Make("nv.desk", ProductType::Archive);
    desk.requires_ = {{"vc-runtime", "14.0"}, {"webview2", ""}};
    missing = "webview2";
    Install(app, desk, false);
    EXPECT_EQ(m.dialog, Dialog::MissingComponent);
    EXPECT_EQ(m.dialogSubject, L"Norvale nv.desk");
    EXPECT_EQ(m.dialogText, Utf8ToWide(ComponentDisplayName("webview2")));
    EXPECT_EQ(m.dialogLink, Utf8ToWide(ComponentDownloadPage("webview2")));
    EXPECT_FALSE(app.busy.load());
    // Present but older than the minimum counts as missing too.
    m.dialog = Dialog::None;
    missing.clear();
    desk.requires_ = {{"vc-runtime", "15.0"}};
    Install(app, desk, false);  // 14.38 is below 15.0
    EXPECT_EQ(m.dialog, Dialog::MissingComponent);
    EXPECT_EQ(m.dialogText, Utf8ToWide(ComponentDisplayName("vc-runtime")));
    EXPECT_TRUE(Log().empty());

    // A needed product the list lacks: the planner's sentence, logged.
    m.dialog = Dialog::None;
    const Product charts = Make("nv.charts", ProductType::Archive, {"nv.absent"});
    app.catalog.products = {charts};
    Install(app, charts, false);
    EXPECT_FALSE(m.statusText.empty());
    EXPECT_NE(Log().find("install refused: nv.charts: " + WideToUtf8(m.statusText)), std::string::npos)
        << Log();
    EXPECT_FALSE(app.busy.load());

    // A product that brings the core while none is installed: the set-up dialog, nothing installed.
    const Product core = Make("brenvik.core", ProductType::Service);
    const Product arena = Make("nv.arena", ProductType::Archive, {"brenvik.core"});
    app.catalog.products = {arena, core};
    Install(app, arena, false);
    EXPECT_EQ(m.dialog, Dialog::CoreName);
    EXPECT_TRUE(app.coreTaskPending);
    EXPECT_EQ(app.offeredCoreName, "DESK-7");
    EXPECT_EQ(m.coreName, L"DESK-7");
    EXPECT_EQ(m.doorSummary, L"Data door: port 5801, any computer");
    EXPECT_EQ(m.focusField, PressId::CoreNameField);
    EXPECT_TRUE(app.doorChoiceValid);
    EXPECT_TRUE(static_cast<bool>(app.pendingAction));
    EXPECT_FALSE(app.busy.load());
    // Closing the dialog drops the pending install.
    Press(app, PressId::DialogSecond);
    EXPECT_EQ(m.dialog, Dialog::None);
    EXPECT_FALSE(static_cast<bool>(app.pendingAction));
}

// Every way the core's set-up goes without its Install (Cancel, the close box, the removal screen
// that Installed apps' "Uninstall" or the tray opens, also over the set-up's data door, the tray's
// sign-out, a session gone at the tray's load): the core is not installed, so the next task that
// succeeds (here an unrelated one) runs none of the core's follow-ups and keeps its own status line.
TEST_F(InstallDecisionTest, EveryWayOutOfTheCoreSetUpLeavesNothingOfTheCoreForTheNextTask) {
    int followUps = 0;
    for (std::function<void()>* flow :
         {&app.flows.startCoreName, &app.flows.retryDoorSet, &app.flows.registerCoreNow}) {
        *flow = [&followUps] { ++followUps; };
    }
    InstallRemovalFlows(app);
    app.flows.startDoorRead = [this](int purpose) { StartDoorRead(app, purpose); };
    const Product core = Make("brenvik.core", ProductType::Service);
    app.catalog.products = {core};
    const auto removalFromInstalledApps = [this] { HandleAppMessage(app, AppMessage::ShowAndRemove, 0, 0); };
    const std::vector<std::pair<const char*, std::function<void()>>> waysOut{
        {"Cancel", [this] { Press(app, PressId::DialogSecond); }},
        {"the close box", [this] { Press(app, PressId::Close); }},
        {"Installed apps' Uninstall", removalFromInstalledApps},
        {"the tray's Remove", [this] { RunTrayCommand(app, TrayCommand::Remove, {}); }},
        {"the removal over the set-up's data door",
         [this, removalFromInstalledApps] {
             Press(app, PressId::ChangeDoor);
             ASSERT_EQ(app.screens.dialog, Dialog::DataDoor);
             removalFromInstalledApps();
         }},
        {"the tray's sign-out",
         [this] {
             RunTrayCommand(app, TrayCommand::SignOut, {});
             for (int i = 0; i < 3000 && app.busy.load(); ++i) {
                 HandleAppMessage(app, AppMessage::SignOut, 0, 0);
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
             ASSERT_FALSE(app.busy.load());
             ASSERT_EQ(app.screens.screen, Screen::SignIn);
         }},
        {"a session gone at load",
         [this] {
             LoadOutcome gone;
             gone.signInNeeded = true;
             FinishLoad(app, gone);
             ASSERT_EQ(app.screens.screen, Screen::SignIn);
         }},
    };
    for (const auto& [name, leave] : waysOut) {
        SCOPED_TRACE(name);
        followUps = 0;
        app.screens.screen = Screen::Products;
        Install(app, core, false);
        ASSERT_EQ(app.screens.dialog, Dialog::CoreName);
        ASSERT_TRUE(app.coreTaskPending);
        leave();
        EXPECT_EQ(app.screens.dialog, Dialog::None);
        EXPECT_FALSE(app.coreTaskPending);
        EXPECT_FALSE(app.doorChoiceValid);
        EXPECT_FALSE(static_cast<bool>(app.pendingAction));

        RunATaskThatSucceeds();
        EXPECT_EQ(app.screens.statusText, L"Stopped.");
        EXPECT_EQ(followUps, 0);
        EXPECT_FALSE(app.registrationWanted);
        EXPECT_FALSE(app.coreFollowUps);
    }
}

// A task the tray started (here a service's start) runs while the core's set-up is open: Install
// waits for it with the set-up open, and the install it then starts is still the core's.
TEST_F(InstallDecisionTest, TheCoreSetUpsInstallWaitsForTheTaskThatRunsAndStaysTheCores) {
    app.flows.confirmCoreName = [this] { ConfirmCoreName(app); };
    const Product core = Make("brenvik.core", ProductType::Service);
    app.catalog.products = {core};
    Install(app, core, false);
    ASSERT_EQ(app.screens.dialog, Dialog::CoreName);
    Row feed;
    feed.productId = "nv.feed";
    feed.installed = true;
    feed.installedRecord.code = "nv.feed";
    feed.installedRecord.type = "service";
    feed.installedRecord.serviceName = "NvFeed";
    Start(app, feed);
    ASSERT_TRUE(app.busy.load());

    Press(app, PressId::DialogPrimary);
    EXPECT_EQ(app.screens.dialog, Dialog::CoreName);
    EXPECT_TRUE(static_cast<bool>(app.pendingAction));
    RunToTheEnd();

    Press(app, PressId::DialogPrimary);
    EXPECT_EQ(app.screens.dialog, Dialog::None);
    EXPECT_TRUE(app.busy.load());
    EXPECT_TRUE(app.coreTaskPending);
    EXPECT_EQ(app.installingCode, "brenvik.core");
    RunToTheEnd();
}

// A failed install leaves its row saying so in the error tone, not "Not installed" as if nothing
// had been tried; the next task that succeeds takes the mark away.
TEST_F(InstallDecisionTest, AFailedInstallMarksItsOwnRowUntilTheNextTaskSucceeds) {
    const Product desk = Make("nv.desk", ProductType::Archive);
    const Product charts = Make("nv.charts", ProductType::Archive);
    app.catalog.products = {desk, charts};
    Install(app, desk, false);  // its download cannot be reached
    RunToTheEnd();
    ScreenModel& m = app.screens;
    ASSERT_EQ(m.rows.size(), 2u);
    EXPECT_EQ(m.rows[0].stateText, L"Install failed");
    EXPECT_EQ(m.rows[0].stateKind, 4);
    EXPECT_TRUE(m.rows[0].canPrimary);
    EXPECT_EQ(m.rows[1].stateText, L"Not installed");
    EXPECT_EQ(m.failedStatusText, m.statusText);

    RunATaskThatSucceeds();
    EXPECT_EQ(m.rows[0].stateText, L"Not installed");
    EXPECT_EQ(m.rows[0].stateKind, 0);
}

TEST_F(InstallDecisionTest, AStoppedServiceTheProductNeedsIsStartedFirst) {
    ASSERT_TRUE(UpdateState(InstallerFile(app, L"\\state.json"), [](InstallerState& state) {
        InstalledProduct record;
        record.code = "nv.feed";
        record.version = "1.0";
        record.type = "service";
        record.serviceName = "NvFeed";
        state.UpsertProduct(record);
        return true;
    }));
    const Product feed = Make("nv.feed", ProductType::Service);
    const Product desk = Make("nv.desk", ProductType::Archive, {"nv.feed"});
    app.catalog.products = {desk, feed};

    // The start fails: the product is not installed, and the task says which service is down.
    Install(app, desk, false);
    EXPECT_TRUE(app.busy.load());
    RunToTheEnd();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], R"({"op":"start","name":"NvFeed","code":"nv.feed","email":"ivy@norvale.example"})");
    EXPECT_EQ(
        app.screens.statusText,
        L"Norvale nv.desk needs Norvale nv.feed, which could not be started: The service did not start.");
    EXPECT_NE(Log().find("start failed: nv.feed: The service did not start."), std::string::npos);
    EXPECT_NE(std::find(captions.begin(), captions.end(), L"Starting Norvale nv.feed"), captions.end());
    EXPECT_EQ(Log().find("install"), std::string::npos);

    // It starts: then the product itself is installed (here its download fails).
    startAnswer = Result{};
    startAnswer.ok = true;
    startAnswer.message = "Started.";
    Install(app, desk, false);
    RunToTheEnd();
    EXPECT_NE(Log().find("start ok: nv.feed: Started."), std::string::npos);
    EXPECT_NE(Log().find("install failed: nv.desk 1.0: "), std::string::npos) << Log();
    EXPECT_EQ(LoadState(InstallerFile(app, L"\\state.json")).FindProduct("nv.desk"), nullptr);
}

}  // namespace
}  // namespace nv
