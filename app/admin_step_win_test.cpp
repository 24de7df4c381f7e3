// The administrator-step window under Xvfb with a scripted operation in place of the core's: the
// window stays hidden until the first question, shows it in the activation card, takes typed
// answers and cancels, and closes itself only when the operation has ended.
#include "app/admin_step_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "elevated/older_version_question_win.h"
#include "testing/png_image.h"
#include "testing/screen_fixture.h"
#include "ui/hit_regions.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

// The page the window shows for a question, as a model.
ScreenModel QuestionPage(const std::wstring& question) {
    ScreenModel model;
    model.screen = Screen::AdminStep;
    model.animate = false;
    model.version = L"1.0.17";
    model.dialog = screens::Dialog::ActivationPassword;
    model.activationMode = screens::ActivationMode::Choose;
    model.dialogError = question;
    return model;
}

using test::RegionCentre;

// What the scripted operation saw of one question.
struct Asked {
    bool answered = false;
    std::string first;
    std::string second;
};

class AdminStepTest : public ::testing::Test {
protected:
    void SetUp() override { asking_ = CreateEventW(nullptr, FALSE, FALSE, nullptr); }
    void TearDown() override { CloseHandle(asking_); }

    // Runs the step with an operation that asks the given texts in turn; `user` acts after each
    // question has been put up (index of the question, the window).
    std::vector<Asked> Run(const std::vector<std::string>& questions,
                           const std::function<void(std::size_t, HWND)>& user) {
        std::vector<Asked> seen;
        std::thread driver([&] {
            for (std::size_t i = 0; i < questions.size(); ++i) {
                if (WaitForSingleObject(asking_, 10000) != WAIT_OBJECT_0) {
                    ADD_FAILURE() << "question " << i << " was not asked";
                    return;
                }
                Sleep(250);  // the question is shown and its fields placed
                user(i, TheAdminWindow().handle);
            }
        });
        const bool ran = RunAdminStep(GetModuleHandleW(nullptr), screens::ActivationMode::Choose,
                                      [&](ChoosePrompt& prompt) {
                                          for (const std::string& text : questions) {
                                              SetEvent(asking_);
                                              SecretText first, second;
                                              Asked asked;
                                              asked.answered = prompt.Ask(text, first, second);
                                              asked.first = std::string(first.View());
                                              asked.second = std::string(second.View());
                                              seen.push_back(asked);
                                          }
                                      });
        driver.join();
        EXPECT_TRUE(ran);
        return seen;
    }

    HANDLE asking_ = nullptr;
};

void Type(HWND window, std::int32_t field, const wchar_t* text) {
    // The field's control is made after the question's first frame is painted.
    HWND edit = nullptr;
    for (int i = 0; i < 100 && (edit = GetDlgItem(window, field)) == nullptr; ++i)
        Sleep(30);
    ASSERT_NE(edit, nullptr) << field;
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

// What the window shows now, as a picture under build/screens.
void Capture(HWND window, const std::string& name) {
    RECT client{};
    GetClientRect(window, &client);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), client.right, -client.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, client.right, client.bottom, screen, 0, 0, SRCCOPY);
        WritePngFile(ScreensFolder() + name, client.right, client.bottom, static_cast<std::uint32_t*>(bits));
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(window, screen);
}

std::size_t FieldLength(HWND window, std::int32_t field) {
    HWND edit = GetDlgItem(window, field);
    return edit == nullptr ? 0 : static_cast<std::size_t>(GetWindowTextLengthW(edit));
}

TEST_F(AdminStepTest, AnOperationThatNeverAsksNeverShowsTheWindow) {
    bool visible = true;
    EXPECT_TRUE(
        RunAdminStep(GetModuleHandleW(nullptr), screens::ActivationMode::MoveToChip, [&](ChoosePrompt&) {
            Sleep(200);
            visible = IsWindowVisible(TheAdminWindow().handle) != FALSE;
        }));
    EXPECT_FALSE(visible);
    EXPECT_FALSE(TheAdminWindow().shown);
    EXPECT_EQ(TheAdminWindow().handle, nullptr);
}

TEST_F(AdminStepTest, TypedAnswersReachTheOperationAndEveryOtherWayOutCancels) {
    const POINT cancel =
        RegionCentre(QuestionPage(L"once more"), PressId::DialogSecond, "admin-step-asking-again");
    std::vector<std::size_t> leftInFields;
    const auto seen = Run(
        {"", "The activation password is not right.", "again", "once more"}, [&](std::size_t i, HWND window) {
            EXPECT_TRUE(IsWindowVisible(window));
            leftInFields.push_back(FieldLength(window, PressId::SecretField1) +
                                   FieldLength(window, PressId::SecretField2));
            switch (i) {
                case 0:  // typed, then Enter presses the primary button
                    Type(window, PressId::SecretField1, L"correct horse battery staple");
                    Type(window, PressId::SecretField2, L"correct horse battery staple!");
                    Sleep(200);
                    Capture(window, "admin-step-window-asking.png");
                    PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
                    break;
                case 1:  // a close request cancels the question and keeps the window
                    Type(window, PressId::SecretField1, L"typed but not sent");
                    PostMessageW(window, WM_CLOSE, 0, 0);
                    Sleep(200);
                    EXPECT_TRUE(IsWindow(window));
                    break;
                case 2:  // messages posted from elsewhere neither close the window nor answer
                    PostMessageW(window, WM_APP + 21, 0, 0);
                    PostMessageW(window, WM_APP + 20, 0, 0);
                    Sleep(200);
                    EXPECT_TRUE(IsWindow(window));
                    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
                    break;
                default: {  // the Cancel button
                    RECT client{};
                    GetClientRect(window, &client);
                    const double s = client.right / 1000.0;
                    const LPARAM at =
                        MAKELPARAM(static_cast<int>(cancel.x * s), static_cast<int>(cancel.y * s));
                    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
                    PostMessageW(window, WM_LBUTTONUP, 0, at);
                }
            }
        });
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[0].answered);
    EXPECT_EQ(seen[0].first, "correct horse battery staple");
    EXPECT_EQ(seen[0].second, "correct horse battery staple!");
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_FALSE(seen[i].answered) << i;
        EXPECT_EQ(seen[i].first, "") << i;
    }
    // Every question starts with empty fields: the typed secrets were scrubbed after each answer.
    EXPECT_EQ(leftInFields, (std::vector<std::size_t>{0, 0, 0, 0}));
    EXPECT_EQ(TheAdminWindow().handle, nullptr);
}

TEST(AdminStepPageTest, ThePageHostsTheActivationDialog) {
    for (const auto mode : {screens::ActivationMode::Choose, screens::ActivationMode::MoveToChip}) {
        ScreenModel model = QuestionPage(L"The activation password is not right.");
        model.activationMode = mode;
        const bool choose = mode == screens::ActivationMode::Choose;
        const POINT primary = RegionCentre(model, PressId::DialogPrimary,
                                           choose ? "admin-step-choose-password" : "admin-step-move-to-chip");
        // The question's card takes the answer: its fields and buttons lie over the catch-all page.
        const auto& fields = CurrentWidgetFrame().fieldRects;
        EXPECT_EQ(fields.count(PressId::SecretField1), 1u);
        EXPECT_EQ(fields.count(PressId::SecretField2), choose ? 1u : 0u);
        EXPECT_EQ(HitTest(500, 100), PressId::DialogPage);
        EXPECT_EQ(HitTest(primary.x, primary.y), PressId::DialogPrimary);
    }
}

}  // namespace
}  // namespace nv
