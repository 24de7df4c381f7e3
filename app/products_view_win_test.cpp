/*
 * Follows two products from catalog and installer state to the buttons on the painted screen.
 * BuildRows joins the list with the installed records, SyncView turns the rows into the screen
 * model, and RenderScreen paints it while the frame collects the regions that can be pressed. The
 * checks then look for each action's id among those regions, once with the core selected and once
 * with the desk product.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/rows.h"
#include "products/service_control.h"
#include "testing/screen_fixture.h"
#include "ui/hit_regions.h"
#include "ui/press_ids.h"
#include "ui/products_screen.h"

namespace nv {
namespace {

// Widens character by character, which is right only for ASCII text such as this test uses.
std::wstring Ascii(std::string_view text) {
    return std::wstring(text.begin(), text.end());
}

// Looks in the current frame, so the answer is about the latest paint and means something only
// after one.
bool HasRegion(std::int32_t id) {
    const auto& regions = CurrentWidgetFrame().regions.Regions();
    return std::any_of(regions.begin(), regions.end(), [id](const HitRegion& r) { return r.id == id; });
}

// The rows that the loaded list and the state make, painted by the products screen: each row's
// offered actions become exactly the buttons a person can press.
TEST(ProductsViewTest, TheRowsOfTheListOfferOnTheScreenWhatTheyAllow) {
    Product core;
    core.code = kCoreCode;
    core.name = "Norvale Core";
    core.version = "2.4.1";
    core.type = ProductType::Service;
    core.platform = "win-x64";
    Product desk;
    desk.code = "brenvik.desk";
    desk.name = "Norvale Desk";
    desk.version = "1.9.2";
    desk.type = ProductType::Archive;
    desk.platform = "win-x64";
    desk.size = 84 * 1048576;
    Catalog catalog;
    catalog.products = {core, desk};

    InstallerState state;
    InstalledProduct coreRecord;
    coreRecord.code = kCoreCode;
    coreRecord.version = "2.4.1";
    coreRecord.type = "service";
    coreRecord.serviceName = "NorvaleCore";
    InstalledProduct deskRecord;
    deskRecord.code = "brenvik.desk";
    // Older than the 1.9.2 in the catalog, which is what makes this row offer an update.
    deskRecord.version = "1.8.0";
    deskRecord.type = "archive";
    deskRecord.exe = "desk.exe";
    state.products = {coreRecord, deskRecord};

    RowContext context;
    context.widen = Ascii;
    // The service and component checks are replaced by fixed answers, so the test needs no
    // installed service.
    context.serviceState = [](const std::wstring&) { return kServiceRunning; };
    context.probe = [](const std::string&) { return ComponentStatus{true, ""}; };
    // The core runs, answered, keeps its keys under the activation password, could move them to the
    // chip, and nobody is signed in on it although its account is this computer's.
    context.core.letIn = true;
    context.core.code = 0;
    context.core.keyProtection = 2;
    context.core.chipCouldTake = true;
    context.core.signedInHere = true;
    context.core.registeredHere = true;

    ScreenModel model;
    model.screen = Screen::Products;
    model.version = L"1.0.17";
    model.statusText = L"2 products on the production channel";
    std::vector<Row> rows = BuildRows(catalog, state);
    std::vector<std::string> shown;
    SyncView(rows, shown, context, state, L"ana@norvale.example", std::string("off"), model);
    // The checks below index both rows, so the test must stop here if one is absent.
    ASSERT_EQ(model.rows.size(), 2u);

    screens::InstallProductsScreen();
    // Starts from an empty frame, so regions left by an earlier paint cannot satisfy a check.
    CurrentWidgetFrame() = WidgetFrame{};
    Canvas page;
    model.selectedRow = 0;
    ASSERT_TRUE(test::RenderScreen(page, model, "products-from-the-list-core"));
    for (std::int32_t id :
         {PressId::Uninstall, PressId::Stop, PressId::DataDoor, PressId::LinuxServer, PressId::SignCoreIn,
          PressId::MoveToChip, PressId::ChangePassword, PressId::OlderVersion}) {
        EXPECT_TRUE(HasRegion(id)) << id;
    }
    // The core is at the catalog's version 2.4.1 and its service runs, so there is nothing to
    // update or start. Its keys already have an activation password, so neither activating nor
    // choosing one is offered.
    for (std::int32_t id : {PressId::Primary, PressId::Start, PressId::Activate, PressId::ChoosePassword}) {
        EXPECT_FALSE(HasRegion(id)) << id;
    }

    model.selectedRow = 1;
    ASSERT_TRUE(test::RenderScreen(page, model, "products-from-the-list-update"));
    EXPECT_EQ(model.rows[1].actionText, L"Update");
    for (std::int32_t id :
         {PressId::Primary, PressId::Uninstall, PressId::Start, PressId::Stop, PressId::OlderVersion}) {
        // Unlike the running service, the archive product offers Start and Stop together.
        EXPECT_TRUE(HasRegion(id)) << id;
    }
    // These two were there in the first paint, so this also shows that the second one did not keep
    // old regions.
    EXPECT_FALSE(HasRegion(PressId::DataDoor));
    EXPECT_FALSE(HasRegion(PressId::LinuxServer));
    // The frame is shared beyond this test; emptying it keeps these regions out of the next one.
    CurrentWidgetFrame() = WidgetFrame{};
}

}  // namespace
}  // namespace nv
