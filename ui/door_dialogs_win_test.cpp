#include <windows.h>

#include "ui/door_dialogs.h"

#include <gtest/gtest.h>

#include <optional>

#include "testing/canvas_fixture.h"
#include "testing/png_image.h"
#include "testing/screen_fixture.h"
#include "ui/dialog_host_win.h"
#include "ui/hit_regions.h"
#include "ui/press_ids.h"

namespace nv::screens {
namespace {

class DoorDialogsTest : public CanvasTest {
protected:
    void SetUp() override {
        CanvasTest::SetUp();
        InstallDoorDialogs();
    }
    // Paints the dialog over a backdrop page and keeps its regions; writes the picture when named and
    // compares it with its golden image.
    void Paint(const ScreenModel& model, const char* picture = nullptr) {
        Canvas canvas;
        Make(canvas, 1000, 640);
        CurrentWidgetFrame() = WidgetFrame{};
        CurrentWidgetFrame().BeginPaint();
        canvas.DrawBackdrop(1000, 640, 0, true);
        PaintDialog(canvas, model);
        if (picture != nullptr) {
            EXPECT_TRUE(WritePngFile(ScreensFolder() + picture, canvas.width, canvas.height, canvas.pixels));
            const std::string name = picture;
            test::ExpectGolden(canvas, name.substr(0, name.size() - 4));
        }
        regions = CurrentWidgetFrame().regions.Regions();
        fields = CurrentWidgetFrame().fieldRects;
    }
    std::optional<DeviceRect> Region(std::int32_t id) const {
        const HitRegion* region = test::FindRegion(regions, id);
        return region != nullptr ? std::optional<DeviceRect>(region->rect) : std::nullopt;
    }
    static ScreenModel Model(Dialog dialog) {
        ScreenModel model;
        model.screen = Screen::Products;
        model.animate = false;
        model.dialog = dialog;
        return model;
    }
    std::vector<HitRegion> regions;
    std::map<std::int32_t, DeviceRect> fields;
};

TEST_F(DoorDialogsTest, CoreNameWithItsDoorLineAndAnError) {
    ScreenModel model = Model(Dialog::CoreName);
    model.coreName = L"DESK-7";
    Paint(model, "dialog-core-name.png");
    ASSERT_TRUE(Region(PressId::DialogPrimary) && Region(PressId::DialogSecond) &&
                Region(PressId::ChangeDoor));
    const DeviceRect install = *Region(PressId::DialogPrimary);
    EXPECT_EQ(install.left, 602);
    EXPECT_EQ(install.right, 712);
    EXPECT_EQ(Region(PressId::DialogSecond)->left, 502);
    const DeviceRect change = *Region(PressId::ChangeDoor);
    EXPECT_EQ(change.right, 712);
    EXPECT_EQ(change.top, install.top - 54);
    EXPECT_EQ(change.bottom - change.top, 32);
    ASSERT_EQ(fields.count(PressId::CoreNameField), 1u);
    EXPECT_GE(fields[PressId::CoreNameField].left, 288);  // the text control sits inside the frame
    EXPECT_LT(fields[PressId::CoreNameField].left, 288 + 20);

    // An error sits under the field and pushes the line and the buttons down by its height plus 8
    // (half of it, as the card stays centred).
    model.dialogError = L"The name cannot hold control characters.";
    model.doorSummary = L"Data door: port 6000 \u00b7 any computer \u00b7 announced as " +
                        std::wstring(12, L'x') + L".example:6000, another-long-name.example:6000";
    Paint(model, "dialog-core-name-error.png");
    const DeviceRect pushed = *Region(PressId::DialogPrimary);
    const int grown = (pushed.top - install.top) * 2;
    EXPECT_GE(grown, 8 + 14);
    EXPECT_LE(grown, 8 + 22);
    EXPECT_EQ(Region(PressId::ChangeDoor)->right, 712);  // a long summary never moves the button
}

TEST_F(DoorDialogsTest, DataDoorLooks) {
    ScreenModel model = Model(Dialog::DataDoor);
    model.doorPort = L"5801";
    model.doorButton = L"Set";
    Paint(model, "dialog-data-door-any.png");
    EXPECT_EQ(fields.count(PressId::DoorAnnouncedField), 1u);
    EXPECT_EQ(fields.count(PressId::DoorPortField), 1u);
    ASSERT_TRUE(Region(PressId::DoorLocalOnly) && Region(PressId::DoorAnyComputer) &&
                Region(PressId::DialogPrimary));
    const DeviceRect anyButton = *Region(PressId::DialogPrimary);
    EXPECT_EQ(anyButton.left, 632);
    EXPECT_EQ(anyButton.right, 742);  // 110 wide whatever the label

    // "This computer only" drops the announced address and the firewall note: the card shrinks by
    // 74 + the note's height + 10.
    model.doorLocalOnly = true;
    Paint(model, "dialog-data-door-local.png");
    EXPECT_EQ(fields.count(PressId::DoorAnnouncedField), 0u);
    const DeviceRect localButton = *Region(PressId::DialogPrimary);
    const int shrunk = (anyButton.top - localButton.top) * 2;
    EXPECT_GE(shrunk, 74 + 10 + 14);
    EXPECT_LE(shrunk, 74 + 10 + 2 * 20);

    // Busy: the primary has no region; a status line takes 26 units only when there is a status.
    model.doorBusy = true;
    Paint(model);
    EXPECT_FALSE(Region(PressId::DialogPrimary));
    EXPECT_EQ(Region(PressId::DialogSecond)->top, localButton.top);
    model.doorStatus = L"Reading the core's setting...";
    Paint(model, "dialog-data-door-reading.png");
    EXPECT_EQ(Region(PressId::DialogSecond)->top, localButton.top + 13);

    // A Linux server's door with an error.
    ScreenModel server = Model(Dialog::DataDoor);
    server.doorSubject = L"The core on trade-1.example.net.";
    server.doorPort = L"0";
    server.doorAnnounced = L"trade-1.example.net";
    server.dialogError = L"The port is a number from 1 to 65535.";
    Paint(server, "dialog-data-door-server-error.png");
    EXPECT_TRUE(Region(PressId::DialogPrimary));
}

}  // namespace
}  // namespace nv::screens
