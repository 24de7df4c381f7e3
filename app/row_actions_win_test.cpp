// Row actions that need no server: Close on a record without a folder of its own, a second action
// while a task runs, Repair and the start of an archive product as administrator.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/row_actions_win.h"
#include "app/sign_in_win.h"
#include "foundation/file_handles.h"
#include "foundation/log.h"
#include "foundation/running_programs.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using screens::Dialog;

Row ArchiveRow(const std::string& code, const std::wstring& folder) {
    Row row;
    row.productId = code;
    row.installed = true;
    row.installedRecord.code = code;
    row.installedRecord.name = "Norvale " + code;
    row.installedRecord.version = "1.0";
    row.installedRecord.type = "archive";
    row.installedRecord.folder = WideToUtf8(folder);
    row.installedRecord.exe = "app.exe";
    return row;
}

class RowActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetElevationOverrideForTests(false);
        app.locations = LocationsUnderRoot(root.Path());
        ASSERT_TRUE(SafeMakeFolders(app.locations.installer));
        ASSERT_TRUE(SafeMakeFolders(app.locations.products));
    }
    void TearDown() override {
        JoinAllWorkers(app);
        SetElevationOverrideForTests(std::nullopt);
    }

    TempFolder root;
    App app;
};

// A record whose folder is empty, relative or a root would name the programs of every product:
// Close then asks no window to go and says that it is not running.
TEST_F(RowActionsTest, CloseAsksNoWindowWithoutAnAbsoluteFolderOfItsOwn) {
    const std::wstring folder = root.Join(L"Products\\nv.x");
    ASSERT_TRUE(SafeMakeFolders(folder));
    TestProgram program(folder, L"app.exe", L"--windows 2");
    ASSERT_TRUE(program.Started());
    const std::wstring drive = folder.substr(0, 2);  // "C:": the current folder of that drive
    for (const std::wstring& bad : {std::wstring(), drive, drive + L"\\", std::wstring(L"Products\\nv.x"),
                                    std::wstring(L"\\"), folder + L"\\..\\.."}) {
        SCOPED_TRACE(WideToUtf8(bad));
        app.screens.statusText.clear();
        Close(app, ArchiveRow("nv.x", bad));
        EXPECT_EQ(app.screens.statusText, L"It is not running.");
        EXPECT_FALSE(program.WaitForExit(300)) << "a window of another folder was asked to close";
    }
    // Its own folder: both windows are asked, and the program ends.
    Close(app, ArchiveRow("nv.x", folder));
    EXPECT_EQ(app.screens.statusText, L"Asked it to close.");
    EXPECT_TRUE(program.WaitForExit(10000));
    Close(app, ArchiveRow("nv.x", folder));
    EXPECT_EQ(app.screens.statusText, L"It is not running.");
}

// A row action started while a task runs does nothing: it neither waits for the running task on
// the window thread nor shares its busy flag, so the first completion cannot clear it under a
// second running task.
TEST_F(RowActionsTest, AnActionWhileATaskRunsDoesNothing) {
    const std::wstring folder = app.locations.ProductFolder("nv.y");
    ASSERT_TRUE(SafeMakeFolders(folder));
    ASSERT_TRUE(UpdateState(InstallerFile(app, L"\\state.json"), [&](InstallerState& state) {
        InstalledProduct record;
        record.code = "nv.y";
        record.version = "1.0";
        record.type = "archive";
        record.folder = WideToUtf8(folder);
        state.UpsertProduct(record);
        return true;
    }));
    app.rows = {ArchiveRow("nv.y", folder)};
    app.screens.rows.resize(1);
    app.screens.rows[0].installedVersion = L"1.0";
    app.screens.selectedRow = 0;
    InstallRowActions(app);

    // The confirmation was opened while nothing ran; then a task took the busy slot.
    Press(app, PressId::Uninstall);
    ASSERT_EQ(app.screens.dialog, Dialog::RemoveProduct);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(RunInBackground(app, [release](const ProgressFunction&) {
        WaitForSingleObject(release, 3000);
        return Result::Failure("the first task");
    }));

    const auto before = std::chrono::steady_clock::now();
    Press(app, PressId::DialogPrimary);  // the confirmed uninstall
    EXPECT_FALSE(
        RunInBackground(app, [](const ProgressFunction&) { return Result::Failure("a third task"); }));
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_LT(waited, std::chrono::milliseconds(1000)) << "the window thread waited for the running task";
    EXPECT_TRUE(app.busy.load());

    SetEvent(release);
    for (int i = 0; i < 500 && app.results.Size() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    HandleAppMessage(app, AppMessage::TaskResult, 0, 0);
    EXPECT_FALSE(app.busy.load());
    EXPECT_EQ(app.screens.statusText, L"the first task");
    EXPECT_EQ(app.results.Size(), 0u);  // no second result is on its way
    EXPECT_FALSE(app.busyWorker.HasThread());
    EXPECT_NE(LoadState(InstallerFile(app, L"\\state.json")).FindProduct("nv.y"), nullptr);
    EXPECT_NE(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
    CloseHandle(release);
}

// The rows are rebuilt while "Remove the product" is open: in another order, the named product,
// and only it, is removed; once the rows no longer show it installed, Remove removes nothing.
TEST_F(RowActionsTest, RemoveTakesTheProductTheQuestionNamedAfterTheRowsAreRebuilt) {
    for (const char* code : {"nv.a", "nv.b", "nv.c"}) {
        ASSERT_TRUE(SafeMakeFolders(app.locations.ProductFolder(code)));
        ASSERT_TRUE(UpdateState(InstallerFile(app, L"\\state.json"), [&](InstallerState& state) {
            InstalledProduct record = ArchiveRow(code, app.locations.ProductFolder(code)).installedRecord;
            state.UpsertProduct(record);
            return true;
        }));
    }
    InstallRowActions(app);
    const auto listed = [](std::initializer_list<const char*> codes) {
        Catalog catalog;
        for (const char* code : codes) {
            Product product;
            product.code = code;
            product.name = std::string("Norvale ") + code;
            product.version = "1.0";
            product.type = ProductType::Archive;
            catalog.products.push_back(product);
        }
        return catalog;
    };
    const auto confirmAfterReload = [&](const Catalog& before, const Catalog& after, const std::string& asked,
                                        const std::function<void()>& meanwhile) {
        app.catalog = before;
        app.state = LoadState(InstallerFile(app, L"\\state.json"));
        RefreshRows(app);
        ASSERT_EQ(app.rows[0].productId, asked);
        app.screens.selectedRow = 0;
        Press(app, PressId::Uninstall);
        ASSERT_EQ(app.screens.dialog, Dialog::RemoveProduct);
        meanwhile();
        app.catalog = after;  // the reload while the question is open
        app.state = LoadState(InstallerFile(app, L"\\state.json"));
        RefreshRows(app);
        Press(app, PressId::DialogPrimary);
        for (int i = 0; i < 1000 && app.busy.load(); ++i) {
            HandleAppMessage(app, AppMessage::TaskResult, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(app.busy.load());
    };
    const auto installed = [this](const char* code) {
        return LoadState(InstallerFile(app, L"\\state.json")).FindProduct(code) != nullptr;
    };

    confirmAfterReload(listed({"nv.a", "nv.b", "nv.c"}), listed({"nv.b", "nv.a", "nv.c"}), "nv.a", [] {});
    EXPECT_FALSE(installed("nv.a"));
    EXPECT_TRUE(installed("nv.b"));
    EXPECT_TRUE(installed("nv.c"));

    // Removed meanwhile by another window: the rows no longer show it, and nothing else goes.
    confirmAfterReload(listed({"nv.b", "nv.c"}), listed({"nv.c"}), "nv.b", [this] {
        ASSERT_TRUE(UpdateState(InstallerFile(app, L"\\state.json"), [](InstallerState& state) {
            state.RemoveProduct("nv.b");
            return true;
        }));
    });
    EXPECT_TRUE(installed("nv.c"));
    EXPECT_TRUE(IsExistingFolder(app.locations.ProductFolder("nv.b")));
}

TEST_F(RowActionsTest, RepairNeedsTheProductInTheList) {
    Repair(app, "nv.gone");
    EXPECT_EQ(app.screens.statusText,
              L"Repair needs nv.gone in the product list, which does not offer it now.");
}

// As administrator a product whose installed files cannot be checked is not started: the
// not-started dialog says so and the log keeps the refusal.
TEST_F(RowActionsTest, AStartAsAdministratorOfAnUncheckedProductIsRefused) {
    SetElevationOverrideForTests(true);
    const std::wstring folder = app.locations.ProductFolder("nv.z");
    Start(app, ArchiveRow("nv.z", folder));
    SetElevationOverrideForTests(false);
    EXPECT_EQ(app.screens.dialog, Dialog::NotStarted);
    EXPECT_EQ(app.screens.dialogSubject, L"Norvale nv.z");
    EXPECT_EQ(app.notStartedCode, "nv.z");
    EXPECT_FALSE(app.screens.dialogText.empty());
    std::string log;
    ReadWholeFile(InstallerFile(app, L"\\installer.log"), log);
    EXPECT_NE(log.find("start refused: nv.z: Not started: "), std::string::npos) << log;

    // Not as administrator, a product whose program is missing only says it could not be started.
    app.screens.dialog = Dialog::None;
    Start(app, ArchiveRow("nv.z", folder));
    EXPECT_EQ(app.screens.statusText, L"It could not be started.");
    EXPECT_EQ(app.screens.dialog, Dialog::None);
}

}  // namespace
}  // namespace nv
