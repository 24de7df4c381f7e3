// The Linux servers dialog painted over the products screen in each page, kept as pictures, with
// the regions a user presses.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "testing/canvas_fixture.h"
#include "testing/screen_fixture.h"
#include "ui/activation_dialog.h"
#include "ui/door_dialogs.h"
#include "ui/hit_regions.h"
#include "ui/linux_servers_dialog.h"
#include "ui/press_ids.h"
#include "ui/products_screen.h"

namespace nv::screens {
namespace {

// Paints the products screen with the dialog over it and keeps the regions and field rects of the
// last paint for the checks. Find gives a press region by id and null when there is none, so a
// null is how a test sees a control that cannot be pressed.
class LinuxServersDialogTest : public test::ScreenTest {
protected:
    LinuxServersDialogTest()
        : ScreenTest([] {
              InstallProductsScreen();
              InstallLinuxServersDialog();
          }) {}
    // A model with the address, port and user filled in; a test then sets what its page adds. kind
    // matters to the form pages, where 0 is an install, 1 an activation, 2 a removal and 3 the
    // data door.
    static ScreenModel Model(std::int32_t view, std::int32_t kind = 0) {
        ScreenModel model = StillModel(Screen::Products);
        model.dialog = Dialog::LinuxServers;
        model.linuxView = view;
        model.linuxFormKind = kind;
        model.serverHost = L"srv1.example.com";
        model.serverPort = L"22";
        model.serverUser = L"ops";
        return model;
    }
    void Paint(const ScreenModel& model, const std::string& name) {
        PaintKeepingRegions(model, "linux-" + name);
        // Must follow the paint: it copies the fields of the frame just drawn and replaces those
        // of the one before, so a check after a second Paint reads the second picture.
        fields_ = CurrentWidgetFrame().fieldRects;
    }
    // Paints a main state and compares it with its golden image.
    void PaintGolden(const ScreenModel& model, const std::string& name) {
        Paint(model, name);
        test::ExpectGolden(page, "linux-" + name);
    }
    // Keyed by press id and so kept in rising id order, which the activation test relies on when
    // it compares whole lists.
    std::map<std::int32_t, DeviceRect> fields_;
};

TEST_F(LinuxServersDialogTest, TheListShowsFiveRowsAndActsOnlyOnASelection) {
    ScreenModel empty = Model(0);
    PaintGolden(empty, "list-empty");
    ASSERT_NE(Find(PressId::DialogPrimary), nullptr);
    EXPECT_EQ(Find(PressId::LinuxActivate), nullptr) << "no server: every action is off";
    // Nor are the actions drawn, disabled, under "No server yet.": the line is the list's only thing.
    const std::int32_t actions[] = {
        PressId::LinuxActivate, PressId::LinuxUpdate, PressId::LinuxOlderVersion, PressId::LinuxDataDoor,
        PressId::LinuxRemove,   PressId::LinuxForget, PressId::LinuxSignCoreIn,   PressId::LinuxSignCoreOut};
    // Find would not tell a button that is absent from one drawn without a region, so the laid-out
    // items of the whole frame are searched for the action ids.
    for (const LaidOut& item : CurrentWidgetFrame().laidOut) {
        EXPECT_EQ(std::count(std::begin(actions), std::end(actions), item.id), 0) << item.id;
    }

    ScreenModel model = Model(0);
    const wchar_t* states[] = {L"Core 2.4.1 \u00b7 activated", L"Core 2.4.0 \u00b7 locked", L"Not installed"};
    // Seven rows exceed the five shown. The kinds repeat as 1, 3, 0, so the visible rows cover the
    // success, warning and neutral pills, and the second has a port in its title.
    for (int i = 0; i < 7; ++i) {
        LinuxServerRow row;
        row.title = L"ops@srv" + std::to_wstring(i + 1) + L".example.com" + (i == 1 ? L":2222" : L"");
        row.stateText = states[i % 3];
        row.stateKind = i % 3 == 0 ? 1 : i % 3 == 1 ? 3 : 0;
        row.detail = L"Signed in as you \u00b7 data door port 5801";
        model.linuxRows.push_back(row);
    }
    // The row with a newer version is also the selected one but is not drawn, so no row is
    // highlighted, yet all eight actions must be pressable because the selection is valid in the
    // full list.
    model.linuxRows[6].newerVersion = L"2.5.0";
    model.linuxSelected = 6;  // beyond the five rows drawn
    PaintGolden(model, "list");
    EXPECT_NE(Find(PressId::LinuxRowBase + 4), nullptr);
    EXPECT_EQ(Find(PressId::LinuxRowBase + 5), nullptr) << "the list does not scroll";
    for (std::int32_t id :
         {PressId::LinuxActivate, PressId::LinuxUpdate, PressId::LinuxOlderVersion, PressId::LinuxDataDoor,
          PressId::LinuxRemove, PressId::LinuxForget, PressId::LinuxSignCoreIn, PressId::LinuxSignCoreOut})
        EXPECT_NE(Find(id), nullptr) << id;
    // The buttons to sign the core in and out form a second line: the first ends 46 below the rows
    // and the second starts at 54.
    EXPECT_LT(Find(PressId::LinuxActivate)->rect.bottom, Find(PressId::LinuxSignCoreIn)->rect.top);
}

TEST_F(LinuxServersDialogTest, FormsDrawTheirFields) {
    ScreenModel install = Model(1, 0);
    install.linuxCoreName = L"atlas";
    PaintGolden(install, "form-install-no-core");
    EXPECT_EQ(Find(PressId::DialogPrimary), nullptr) << "Install is off without a Linux core";
    EXPECT_TRUE(fields_.count(PressId::ServerPasswordField) && fields_.count(PressId::LinuxCoreNameField));
    EXPECT_NE(Find(PressId::ChangeDoor), nullptr);

    install.linuxCoreVersion = L"Brenvik Core 2.4.1 for linux-x64";
    install.dialogError = L"Type the password of ops on the server.";
    PaintGolden(install, "form-install");
    ASSERT_NE(Find(PressId::DialogPrimary), nullptr);

    ScreenModel remove = Model(1, 2);
    // With the key logging in, a plain box replaces the password field, so its id must be missing
    // from fields_, not just look different.
    remove.linuxKeyLogsIn = true;
    remove.linuxFormBack = true;
    remove.linuxFormNote = L"It is also removed from your Norvale account.";
    PaintGolden(remove, "form-remove-key");
    EXPECT_EQ(fields_.count(PressId::ServerPasswordField), 0u) << "the key logs in: no password field";
    EXPECT_NE(Find(PressId::LinuxDeleteData), nullptr);

    PaintGolden(Model(1, 1), "form-activate");
    PaintGolden(Model(1, 3), "form-door");
    EXPECT_NE(Find(PressId::ChangeDoor), nullptr);
}

// Every form, with an error under it, fits between the title bar and the window's bottom edge.
TEST_F(LinuxServersDialogTest, EveryFormWithItsErrorFitsTheWindow) {
    struct Case {
        const char* picture;
        std::int32_t kind;
        bool keyLogsIn;
        std::wstring error;
    };
    // Long enough to wrap, which makes the card taller; a form that passes 594 units this way is
    // laid out again with the compact spacing.
    const std::wstring longError =
        L"The server refused the login: the user ops may not log in with a password there, or the password "
        L"is not right. Check the server's sshd settings and try again.";
    const Case cases[] = {
        {"fit-install", 0, false, L"Type the password of ops on the server."},
        {"fit-install-long-error", 0, false, longError},
        {"fit-activate", 1, false, longError},
        {"fit-remove", 2, true, longError},
        {"fit-door", 3, false, longError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        ScreenModel model = Model(1, c.kind);
        model.linuxCoreVersion = L"Brenvik Core 2.4.1 for linux-x64";
        model.linuxCoreName = L"atlas";
        model.linuxKeyLogsIn = c.keyLogsIn;
        model.dialogError = c.error;
        Paint(model, c.picture);
        const std::vector<LaidOut>& laidOut = CurrentWidgetFrame().laidOut;
        // Items before the layer belong to the screen under the dialog and may lie anywhere, so
        // the checks start just after it.
        const auto layer = std::find_if(laidOut.begin(), laidOut.end(),
                                        [](const LaidOut& item) { return item.kind == LaidOut::Layer; });
        ASSERT_NE(layer, laidOut.end());
        bool errorShown = false;
        for (auto item = layer + 1; item != laidOut.end(); ++item) {
            // 42 is the painter's upper limit, a title bar of 38 and 4 units more. The lower check
            // uses the window's edge at 640, while the painter's own limit is 636.
            EXPECT_GE(item->y, 38 + 4) << "under the title bar: " << item->id;
            EXPECT_LE(item->y + item->h, 640) << item->id;
            errorShown = errorShown || item->text == c.error;
        }
        EXPECT_TRUE(errorShown);
        ASSERT_NE(Find(PressId::DialogPrimary), nullptr);
    }
}

// The choice to keep the sudo rule sits under the form's last line, off until the user turns it on,
// and inside the card above its buttons.
TEST_F(LinuxServersDialogTest, TheSudoRuleChoiceSitsUnderEachFormThatMayLeaveIt) {
    struct Case {
        const char* picture;
        std::int32_t kind;
        bool on;
        std::int32_t focus;
    };
    // Activation appears off and on, with the toggle itself in focus, to cover both states of the
    // switch; the three kinds are those whose forms offer the rule.
    const Case cases[] = {
        {"form-install-sudo-rule", 0, true, 0},
        {"form-activate-sudo-rule-off", 1, false, PressId::LinuxKeepSudoRule},
        {"form-activate-sudo-rule", 1, true, PressId::LinuxKeepSudoRule},
        {"form-door-sudo-rule", 3, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        ScreenModel model = Model(1, c.kind);
        model.linuxCoreVersion = L"Brenvik Core 2.4.1 for linux-x64";
        model.linuxKeepSudoRule = c.on;
        model.focusField = c.focus;
        model.dialogError = L"Type the password of ops on the server.";
        Paint(model, c.picture);
        const HitRegion* toggle = Find(PressId::LinuxKeepSudoRule);
        ASSERT_NE(toggle, nullptr);
        const HitRegion* primary = Find(PressId::DialogPrimary);
        ASSERT_NE(primary, nullptr);
        // The space must hold the 34-unit note under the label and then the error line, so the
        // toggle's bottom has to be more than 40 above the button.
        EXPECT_LT(toggle->rect.bottom + 40, primary->rect.top) << "the note and the error fit between";
        EXPECT_GT(toggle->rect.top, fields_.at(PressId::ServerUserField).bottom);
        // The activation form draws no data door line, so Find would give null there and must not
        // be dereferenced.
        if (c.kind != 1) {
            EXPECT_GT(toggle->rect.top, Find(PressId::ChangeDoor)->rect.bottom);
        }
        EXPECT_LE(primary->rect.bottom, 640) << "the card stays inside the window";
    }
    Paint(Model(1, 2), "form-remove");
    EXPECT_EQ(Find(PressId::LinuxKeepSudoRule), nullptr) << "a removal takes the rule off";
    EXPECT_NE(Find(PressId::LinuxDeleteData), nullptr);
}

TEST_F(LinuxServersDialogTest, JobPages) {
    ScreenModel question = Model(2);
    question.hostKeyText = L"SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";
    PaintGolden(question, "host-key");
    ASSERT_TRUE(Find(PressId::DialogPrimary) && Find(PressId::DialogSecond));

    ScreenModel progress = Model(3, 0);
    // The steps start as Waiting and three are then moved on, so the picture holds all three
    // marks: the tick, the running dot and the small waiting dot.
    for (const wchar_t* text :
         {L"Connecting, the server's identity", L"Checking the server", L"Getting the core to the server",
          L"Installing the service", L"Starting the core", L"The activation password"})
        progress.linuxSteps.push_back({text, ProgressStep::Waiting});
    progress.linuxSteps[0].status = ProgressStep::Done;
    progress.linuxSteps[1].status = ProgressStep::Done;
    progress.linuxSteps[2].status = ProgressStep::Running;
    progress.linuxProgressText = L"Downloading the core";
    progress.linuxProgress = 0.4;
    PaintGolden(progress, "progress");
    // A running job has no primary button, so the second one moves to the right corner.
    EXPECT_EQ(Find(PressId::DialogPrimary), nullptr);
    EXPECT_NE(Find(PressId::DialogSecond), nullptr);

    ScreenModel failed = Model(4, 0);
    failed.linuxResultText = L"The server refused the user name or the password.";
    // Set on purpose: view 4 gives the error no height, so the golden image must show the result
    // text without it.
    failed.dialogError = L"not shown on the result page";
    PaintGolden(failed, "result-failed");
    ASSERT_TRUE(Find(PressId::DialogPrimary) && Find(PressId::DialogSecond));

    ScreenModel done = Model(4, 0);
    done.linuxResultOk = true;
    done.linuxResultText =
        L"The core 2.4.1 is installed on srv1.example.com. The core has its name. "
        L"This computer's ssh key is on the server now: the password is not asked next time.";
    PaintGolden(done, "result-done");
    EXPECT_EQ(Find(PressId::DialogSecond), nullptr);

    ScreenModel password = Model(5);
    password.linuxPasswordKind = 2;
    PaintGolden(password, "password-sudo");
    EXPECT_EQ(fields_.count(PressId::ServerPasswordField), 1u);
}

// A job's activation question as the window shows it: the activation card over the products
// screen, naming the server, with the core's last refusal in its error line.
TEST_F(LinuxServersDialogTest, TheActivationQuestionOfAServerJob) {
    struct Case {
        const char* picture;
        ActivationMode mode;
        std::wstring error;
        std::vector<std::int32_t> fields;
    };
    // Choosing a password takes two fields and activating with one takes a single field; an error
    // in the card must not change that set.
    const Case cases[] = {
        {"activation-choose", ActivationMode::Choose, L"", {PressId::SecretField1, PressId::SecretField2}},
        {"activation-choose-mismatch",
         ActivationMode::Choose,
         L"The two passwords are not the same.",
         {PressId::SecretField1, PressId::SecretField2}},
        {"activation-type-refused",
         ActivationMode::Activate,
         L"The activation password is not right.",
         {PressId::SecretField1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        ScreenModel model = Model(3, 0);
        // The job stays on its progress view, but the dialog value now picks the activation card,
        // so the Linux servers painter is not the one under test here.
        model.dialog = Dialog::ActivationPassword;
        model.activationMode = c.mode;
        model.activationServer = L"srv1.example.com";
        model.dialogError = c.error;
        model.focusField = PressId::SecretField1;
        Paint(model, c.picture);
        std::vector<std::int32_t> fields;
        for (const auto& [id, rect] : fields_)
            fields.push_back(id);
        // Comparing the full lists also fails on an extra field. It needs SecretField1 to be the
        // lower id, because the map is read in rising order.
        EXPECT_EQ(fields, c.fields);
        EXPECT_NE(Find(PressId::DialogPrimary), nullptr);
        EXPECT_NE(Find(PressId::DialogSecond), nullptr);
        EXPECT_EQ(Find(PressId::LinuxRowBase), nullptr) << "only the question is pressable";
    }
}

}  // namespace
}  // namespace nv::screens
