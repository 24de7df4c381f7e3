// The question's own window under Xvfb, answered the ways a user can: the card's two buttons, the
// keys and a close request.
#include "elevated/older_version_question_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "testing/screen_fixture.h"
#include "ui/older_versions_dialog.h"
#include "ui/hit_regions.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

const OlderQuestion kQuestion{"brenvik.core", "2.3.0", "2.4.1"};

// The centre of a region of the question's page, in logical units, as the card paints it.
POINT RegionCentre(std::int32_t id) {
    ScreenModel model = OlderQuestionModel(kQuestion);
    model.animate = false;
    return test::RegionCentre(model, id, "admin-step-older-version");
}

// The question's window of this process: tests running side by side show windows of the same class
// and title, and a click meant for this one must never reach theirs.
HWND OwnQuestionWindow() {
    HWND found = nullptr;
    for (HWND w = FindWindowExW(nullptr, nullptr, kAdminWindowClass, kAdminWindowTitle); w != nullptr;
         w = FindWindowExW(nullptr, w, kAdminWindowClass, kAdminWindowTitle)) {
        DWORD process = 0;
        GetWindowThreadProcessId(w, &process);
        if (process == GetCurrentProcessId()) {
            found = w;
            break;
        }
    }
    return found;
}

// Asks the question on this thread while another thread acts as the user once the window shows.
bool AskWhile(const std::function<void(HWND window, double scale)>& user) {
    std::thread driver([&] {
        HWND window = nullptr;
        for (int i = 0; i < 400 && (window == nullptr || !IsWindowVisible(window)); ++i) {
            Sleep(10);
            window = OwnQuestionWindow();
        }
        if (window == nullptr) {
            ADD_FAILURE() << "the question's window did not show";
            return;
        }
        Sleep(200);  // its first frame is painted, so its regions exist
        RECT client{};
        GetClientRect(window, &client);
        user(window, client.right / 1000.0);
    });
    const bool answer = AskOlderInThisCopy(GetModuleHandleW(nullptr), kQuestion);
    driver.join();
    return answer;
}

void Click(HWND window, double scale, POINT point) {
    const LPARAM at = MAKELPARAM(static_cast<int>(point.x * scale), static_cast<int>(point.y * scale));
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(window, WM_LBUTTONUP, 0, at);
}

class OlderQuestionTest : public ::testing::Test {
protected:
    // The elevated copy's "--job" mode installs the card's painter the same way.
    void SetUp() override { screens::InstallOlderVersionsDialogs(); }
};

TEST_F(OlderQuestionTest, OnlyInstallLetsTheOlderVersionIn) {
    const POINT install = RegionCentre(PressId::InstallOlder);
    const POINT cancel = RegionCentre(PressId::DialogSecond);
    EXPECT_TRUE(AskWhile([&](HWND w, double s) { Click(w, s, install); }));
    EXPECT_FALSE(AskWhile([&](HWND w, double s) { Click(w, s, cancel); }));
    // Enter never chooses the older version; Escape cancels.
    EXPECT_FALSE(AskWhile([](HWND w, double) { PostMessageW(w, WM_KEYDOWN, VK_RETURN, 0); }));
    EXPECT_FALSE(AskWhile([](HWND w, double) { PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0); }));
    // A close request from the system (Alt+F4, the taskbar's Close) closes the window with no.
    EXPECT_FALSE(AskWhile([](HWND w, double) { PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }));
    // Application messages from other programs are no answer: the window stays until a real one.
    EXPECT_FALSE(AskWhile([](HWND w, double) {
        PostMessageW(w, WM_APP + 21, 0, 0);
        Sleep(200);
        EXPECT_TRUE(IsWindow(w));
        PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
    }));
}

TEST_F(OlderQuestionTest, ThePageNamesTheProductByItsCode) {
    const ScreenModel model = OlderQuestionModel(kQuestion);
    EXPECT_EQ(model.screen, Screen::AdminStep);
    EXPECT_EQ(model.dialog, screens::Dialog::ConfirmOlderVersion);
    EXPECT_EQ(model.olderProduct, L"brenvik.core");
    EXPECT_EQ(model.olderVersion, L"2.3.0");
    EXPECT_EQ(model.olderInstalled, L"2.4.1");
    EXPECT_EQ(model.version, L"1.0.17");
    EXPECT_EQ(screens::ConfirmOlderQuestion(model),
              L"Install brenvik.core 2.3.0 in place of the installed 2.4.1?");
}

}  // namespace
}  // namespace nv
