// Choosing the activation password and moving the keys the way the elevated copy does it: the
// core's operation runs against nv-test-core.exe in the administrator-step window, and the test
// answers as a person would, typing into the window's fields and pressing Enter or Escape.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "app/admin_step_win.h"
#include "corelink/activation.h"
#include "testing/canvas_fixture.h"
#include "testing/png_image.h"
#include "testing/test_core.h"
#include "ui/main_window_win.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

const std::wstring kPassword = L"a-good-password-16";

// Lets the test see each question before the window's prompt takes it.
class WatchedPrompt : public ChoosePrompt {
public:
    WatchedPrompt(ChoosePrompt& inner, HANDLE asked) : inner_(inner), asked_(asked) {}
    bool Ask(std::string_view text, SecretText& first, SecretText& second) override {
        questions.emplace_back(text);
        SetEvent(asked_);
        return inner_.Ask(text, first, second);
    }
    std::vector<std::string> questions;

private:
    ChoosePrompt& inner_;
    HANDLE asked_;
};

class ElevatedActivationTest : public ::testing::Test {
protected:
    void SetUp() override { asked_ = CreateEventW(nullptr, FALSE, FALSE, nullptr); }
    void TearDown() override { CloseHandle(asked_); }

    // Runs `operation` in the administrator-step window; each question is answered from `answers`
    // (typed into fields 27 and 28, then Enter), Escape once they are used up. The first question's
    // window is painted to `picture`.
    std::vector<std::string> Run(screens::ActivationMode mode,
                                 const std::function<void(ChoosePrompt& prompt)>& operation,
                                 std::deque<std::pair<std::wstring, std::wstring>> answers,
                                 const char* picture) {
        std::vector<std::string> questions;
        std::atomic<bool> done{false};
        std::thread person([&] {
            while (WaitForSingleObject(asked_, 200) != WAIT_OBJECT_0) {
                if (done) {
                    return;
                }
            }
            for (;;) {
                Sleep(250);  // the question is shown and its fields placed
                HWND window = TheAdminWindow().handle;
                if (picture != nullptr) {
                    Canvas canvas;
                    if (canvas.Resize(1000, 640)) {
                        ScreenModel model = TheAdminWindow().screens;
                        model.animate = false;
                        PaintPage(canvas, model, nullptr);
                        WritePngFile(ScreensFolder() + picture, canvas.width, canvas.height, canvas.pixels);
                    }
                    picture = nullptr;
                }
                if (answers.empty()) {
                    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
                } else {
                    SendMessageW(GetDlgItem(window, PressId::SecretField1), WM_SETTEXT, 0,
                                 reinterpret_cast<LPARAM>(answers.front().first.c_str()));
                    SendMessageW(GetDlgItem(window, PressId::SecretField2), WM_SETTEXT, 0,
                                 reinterpret_cast<LPARAM>(answers.front().second.c_str()));
                    answers.pop_front();
                    PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
                }
                while (WaitForSingleObject(asked_, 200) != WAIT_OBJECT_0) {
                    if (done) {
                        return;
                    }
                }
            }
        });
        const bool ran = RunAdminStep(GetModuleHandleW(nullptr), mode, [&](ChoosePrompt& prompt) {
            WatchedPrompt watched(prompt, asked_);
            operation(watched);
            questions = watched.questions;
            done = true;
        });
        person.join();
        EXPECT_TRUE(ran);
        return questions;
    }

    static ChannelOptions OptionsFor(const TestCore& core) {
        ChannelOptions options = CoreJobOptions(120000);
        options.channel = core.Channel();
        return options;
    }

    HANDLE asked_ = nullptr;
};

TEST_F(ElevatedActivationTest, ChoosingAsksInTheWindowUntilTheCoreTakesThePassword) {
    TestCore core(L"--lock=1");
    ASSERT_TRUE(core.Started());
    ChooseResult result;
    const auto questions = Run(
        screens::ActivationMode::Choose,
        [&](ChoosePrompt& prompt) {
            result = ChooseActivationPassword("ann@norvale.example", prompt, OptionsFor(core),
                                              RealCoreJobEnvironment());
        },
        {{L"too-short", L"too-short"}, {kPassword, L"a-good-password-17"}, {kPassword, kPassword}},
        "admin-step-choose.png");
    EXPECT_EQ(result.status, 1) << result.message;
    EXPECT_EQ(result.message, "The core is activated.");
    EXPECT_EQ(questions, (std::vector<std::string>{"", "The activation password has at least 16 characters.",
                                                   "The two passwords are not the same."}));
    EXPECT_TRUE(core.WaitForLine("<- choose", 1000));
    EXPECT_EQ(AttachOnce("", OptionsFor(core), RealCoreJobEnvironment()).lock, 0);

    // Escape on a core still waiting for its password: cancelled, and the core stays locked.
    TestCore locked(L"--lock=1");
    ASSERT_TRUE(locked.Started());
    const auto asked = Run(
        screens::ActivationMode::Choose,
        [&](ChoosePrompt& prompt) {
            result = ChooseActivationPassword("", prompt, OptionsFor(locked), RealCoreJobEnvironment());
        },
        {}, nullptr);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.message, "The activation password was not chosen: the core stays locked until it is.");
}

TEST_F(ElevatedActivationTest, MovingTheKeysAsksForThePasswordAgainWhenItIsWrong) {
    TestCore core(L"--key-protection=2 --chip-could-hold --password=a-good-password-16");
    ASSERT_TRUE(core.Started());
    KeysMoveResult result;
    const auto questions = Run(
        screens::ActivationMode::MoveToChip,
        [&](ChoosePrompt& prompt) {
            result =
                MoveKeysToChip("ann@norvale.example", prompt, OptionsFor(core), RealCoreJobEnvironment());
        },
        {{L"", L""}, {kPassword, L""}}, "admin-step-move-to-chip.png");
    EXPECT_EQ(result.status, 1) << result.message;
    // An empty entry is asked again without asking the core.
    EXPECT_EQ(questions, (std::vector<std::string>{"", "The activation password is not right."}));
    EXPECT_TRUE(core.WaitForLine("<- command 14", 1000));
    EXPECT_EQ(AttachOnce("", OptionsFor(core), RealCoreJobEnvironment()).keyProtection, 1u);
}

}  // namespace
}  // namespace nv
