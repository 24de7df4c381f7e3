/*
 * Checks the view report in two ways. The first test calls DescribeView directly on a hand-made
 * model, searches the raw text for the secrets and then parses it as JSON to compare values. The
 * second starts the program, drives it through its window and compares pixels cut from its
 * pictures, using the field rectangle that the report itself gave. Its steps depend on order: each
 * press or typed text relies on the screen state awaited before it.
 */
#include "app/view_report_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "testing/program_copy.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

// The report says where the pressable regions and text fields lie and what the cards say, and
// never carries the password or the sign-in code, whatever the model holds.
TEST(ViewReportTest, SaysWhatTheWindowShowsAndNoSecret) {
    ScreenModel model;
    model.signInMode = SignInMode::Code;
    model.email = L"ann@norvale.example";
    model.password = L"hunter2-secret";
    model.signInCode = L"246810";
    model.errorText = L"The code is not right.";
    RowView row;
    row.name = L"Brenvik Desk";
    row.availableVersion = L"2.0.0";
    model.rows = {row};
    const std::string text = DescribeView(
        model, {HitRegion{1, DeviceRect{10, 20, 110, 60}}, HitRegion{100, DeviceRect{0, 0, 5, 5}}},
        {{7, DeviceRect{30, 40, 330, 76}}}, 4, true);

    // Searched in the raw text before parsing, so a secret under any key or nesting level fails
    // the test.
    EXPECT_EQ(text.find("hunter2-secret"), std::string::npos);
    EXPECT_EQ(text.find("246810"), std::string::npos);
    const auto view = Json::Parse(text);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->Find("signInMode")->number, 1);
    EXPECT_EQ(view->Find("presses")->number, 4);
    EXPECT_TRUE(view->Find("working")->boolean);
    EXPECT_EQ(view->GetString("email"), "ann@norvale.example");
    EXPECT_EQ(view->GetString("errorText"), "The code is not right.");
    ASSERT_EQ(view->Find("rows")->items.size(), 1u);
    EXPECT_EQ(view->Find("rows")->items[0].GetString("available"), "2.0.0");
    const Json& regions = *view->Find("regions");
    ASSERT_EQ(regions.items.size(), 2u);
    // Comparing the dumped text pins the key names and their order as well as the four edges.
    EXPECT_EQ(regions.items[0].Dump(), R"({"id":1,"left":10,"top":20,"right":110,"bottom":60})");
    EXPECT_EQ(view->Find("fields")->items[0].Dump(),
              R"({"id":7,"left":30,"top":40,"right":330,"bottom":76})");
}

// The picture of the window is a file that outlives it: a password shown in its field (its eye
// on) is drawn masked there, so two passwords of the same length give the same pixels.
TEST(ViewReportTest, ThePictureMasksAShownPassword) {
    test::ProgramCopy computer;
    test::ProgramWindow program(computer.Start());
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitFor(
        [](const Json& v) {
            return test::ViewNumber(v, "screen") == 0 && test::ViewNumber(v, "signInMode") == 0;
        },
        "the sign-in form"));
    ASSERT_TRUE(program.Press(PressId::ShowPassword));
    const auto shown = program.WaitFor([](const Json& v) { return test::ViewFlag(v, "showPassword"); },
                                       "the password shown");
    ASSERT_TRUE(shown);
    const std::optional<RECT> field = test::ViewField(*shown, PressId::PasswordField);
    ASSERT_TRUE(field);
    // Returns the field's pixels row by row, or an empty vector when no picture came. EXPECT is
    // used inside because gtest's ASSERT macros cannot return from a function that yields a value.
    const auto fieldPixels = [&](const std::wstring& password) {
        std::vector<std::uint32_t> pixels;
        EXPECT_TRUE(program.Type(PressId::PasswordField, password));
        const auto picture = program.TakePicture();
        EXPECT_TRUE(picture);
        if (!picture) {
            return pixels;
        }
        // Right and bottom are exclusive, and the picture's size caps both loops so the index
        // stays inside it.
        for (LONG y = field->top; y < field->bottom && y < picture->height; ++y) {
            for (LONG x = field->left; x < field->right && x < picture->width; ++x) {
                pixels.push_back(picture->pixels[static_cast<std::size_t>(y) * picture->width + x]);
            }
        }
        return pixels;
    };
    // Same length, but narrow against wide letters: unmasked text would draw differently.
    const std::vector<std::uint32_t> first = fieldPixels(L"aaaaaaaaaaaa");
    const std::vector<std::uint32_t> second = fieldPixels(L"WWWWWWWWWWWW");
    const std::vector<std::uint32_t> empty = fieldPixels(L"");
    // Without this, two failed pictures would compare equal as empty vectors and the masking check
    // would pass.
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, empty) << "the field's text is not in the picture at all";
    EXPECT_TRUE(first == second) << "the picture shows the password itself";
    program.Key(VK_ESCAPE);
    EXPECT_EQ(program.WaitForExit(30000), 0u);
}

}  // namespace
}  // namespace nv
