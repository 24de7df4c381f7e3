// animations.txt "off" stills every screen the program opens, not only the product list: the
// first sign-in form, the keep screen, the sign-in after a lost or ended session and the removal
// screen.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "app/app_under_root_test.h"
#include "app/app_win.h"
#include "app/load.h"
#include "app/removal_win.h"
#include "app/sign_in_win.h"
#include "app/sign_out_win.h"
#include "foundation/safe_file.h"
#include "testing/scoped_variable.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

// Keeps the application and LOCALAPPDATA inside a temporary folder, so the test writes its own
// animations.txt. The root member must come before local, whose initialiser uses it.
class AnimationSettingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::PlaceAppUnderRoot(app, root));
        ASSERT_TRUE(root.MakeFolder(L"Local\\Norvale"));
    }
    // Runs before the members are destroyed, so no worker joined here can outlive app.
    void TearDown() override { JoinAllWorkers(app); }

    TempFolder root;
    test::ScopedVariable local{L"LOCALAPPDATA", root.Join(L"Local")};
    App app;
};

TEST_F(AnimationSettingTest, OffStillsEveryScreenAndOnlyOff) {
    // Hides nv::Screen inside this test, which is why the enum is written with its namespace.
    struct Screen {
        const char* name;
        std::function<void(App&)> open;
        nv::Screen screen;
    };
    const Screen screens[] = {
        {"the first sign-in", [](App& a) { HandleShown(a); }, nv::Screen::SignIn},
        {"the keep screen",
         [](App& a) {
             a.keepState = 2;
             HandleShown(a);
         },
         nv::Screen::Keep},
        {"a sign-in needed again",
         [](App& a) {
             LoadOutcome outcome;
             outcome.signInNeeded = true;
             FinishLoad(a, outcome);
         },
         nv::Screen::SignIn},
        {"signed out", [](App& a) { FinishSignOut(a, SignOutReport{}); }, nv::Screen::SignIn},
        {"the removal screen", [](App& a) { OpenRemovalScreen(a); }, nv::Screen::Removal},
    };
    // The second value checks that a trailing line break still counts as "off"; "on" shows that
    // the screens do not simply stop animating regardless of the setting.
    for (const char* setting : {"off", "off\r\n", "on"}) {
        ASSERT_TRUE(root.WriteFile(L"Local\\Norvale\\animations.txt", setting));
        for (const Screen& s : screens) {
            app.screens = ScreenModel{};
            app.keepState = 0;
            // Starts from the opposite of the wanted value, so a screen that never applies the
            // setting fails. With "off" the model starts at true and must end at false.
            app.screens.animate = !AnimationsWanted();
            s.open(app);
            EXPECT_EQ(app.screens.screen, s.screen) << s.name;
            EXPECT_EQ(app.screens.animate, std::string_view(setting) == "on")
                << s.name << " with " << setting;
        }
    }
}

}  // namespace
}  // namespace nv
