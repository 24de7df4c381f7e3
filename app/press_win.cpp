// Press dispatch: what a click or the Enter and Esc keys lead to, from the screen shown, the open
// dialog, whether the busy worker runs and the selected product row. Nothing here is slow: a press
// changes the screens model or calls a flow's starter.
#include <windows.h>

#include <cstring>

#include "app/app_win.h"
#include "app/install_flow_win.h"
#include "app/self_update_flow_win.h"
#include "foundation/text.h"
#include "ui/press_ids.h"

namespace nv {

namespace {

using screens::Dialog;

// Handles a press by the removal state. States 0, 2 and 3 each accept their own few ids; in
// another state the press is dropped, so a removal under way cannot be left or started twice from
// here.
void PressOnRemovalScreen(App& app, std::int32_t id) {
    switch (app.screens.removalState) {
        case 0:
            if (id == PressId::Close || id == PressId::DialogSecond) {
                RunFlow(app.flows.leaveRemovalScreen);
            } else if (id == PressId::RemovalDeleteData) {
                // The choice is flipped before the text flow runs, so the text is built with the
                // new value already in the model.
                app.screens.removalDeleteData = !app.screens.removalDeleteData;
                RunFlow(app.flows.buildRemovalText);
            } else if (id == PressId::RemovalStart) {
                RunFlow(app.flows.startRemoval);
            }
            break;
        case 2:
            // In this state the three ids lead to the same end: the application closes, and there
            // is no way back to the products.
            if (id == PressId::DialogPrimary || id == PressId::DialogSecond || id == PressId::Close) {
                CloseForGood(app);
            }
            break;
        case 3:
            if (id == PressId::Close || id == PressId::DialogSecond) {
                RunFlow(app.flows.leaveRemovalScreen);
            } else if (id == PressId::RemovalStart) {
                // The state goes back to 0 before the flow starts, so a repeated removal begins
                // from the same state as a first one.
                app.screens.removalState = 0;
                RunFlow(app.flows.startRemoval);
            }
            break;
        default:  // running: nothing
            break;
    }
}

// Stores the chosen channel and reloads the list. Choosing the channel already in use returns at
// once, so it causes neither a write nor a reload.
void ChangeChannel(App& app, const char* channel, bool prerelease) {
    if (app.state.channel == channel) {
        return;
    }
    UpdateState(
        InstallerFile(app, L"\\state.json"),
        [channel](InstallerState& state) {
            state.channel = channel;
            return true;
        },
        &app.state);
    // Set here as well, so the choice stands in memory whatever UpdateState left in app.state, and
    // before the reload starts.
    app.state.channel = channel;
    app.screens.prereleaseChosen = prerelease;
    RunFlow(app.flows.startLoad, std::wstring());
}

// Handles a press on the products or sign-in screens while no dialog is open. A press on a product
// row only moves the selection; other ids go through the switch, where the three flags computed
// first decide whether a row action may run.
void PressWithoutDialog(App& app, std::int32_t id, bool busy) {
    ScreenModel& m = app.screens;
    if (auto index = ProductRowIndex(id)) {
        // The id may name a row that a shorter, rebuilt list no longer has; such a press leaves
        // the selection alone.
        if (static_cast<std::size_t>(*index) < m.rows.size()) {
            m.selectedRow = *index;
        }
        return;
    }
    // A negative row means that nothing is selected, and then there is no view to read.
    const int row = SelectedIndex(m.selectedRow, m.rows.size());
    const RowView* view = row >= 0 ? &m.rows[static_cast<std::size_t>(row)] : nullptr;
    // The next two flags build on this one: it is tested first in both, so the view is read only
    // when it exists. While the worker is busy all three are false, and the row actions that test
    // them do nothing.
    const bool rowFree = !busy && view != nullptr;
    const bool installed = rowFree && !view->installedVersion.empty();
    const bool coreRow = rowFree && view->isCore;
    switch (id) {
        case PressId::SignIn:
            RunFlow(app.flows.pressSignIn);
            break;
        case PressId::StartOver:
            RunFlow(app.flows.startOverSignIn);
            break;
        case PressId::ShowPassword:
            m.showPassword = !m.showPassword;
            break;
        case PressId::Close:
            // In tray mode Close only hides the window, even during work. Once the application is
            // quitting, the press goes on to the branches that really close it.
            if (app.trayMode && !app.quitting) {
                RunFlow(app.windowOps.hideWindow);
            } else if (busy && m.screen == Screen::Products && m.busy) {
                // Nothing is closed yet: PressPrimary closes the application if the person
                // confirms, and a cancel only puts the dialog away.
                m.dialog = Dialog::LeaveWhileBusy;
            } else {
                RunFlow(app.windowOps.closeMainWindow);
            }
            break;
        case PressId::Primary:
            if (rowFree && view->canPrimary) {
                RunFlow(app.flows.install, row);
            }
            break;
        case PressId::Uninstall:
            // The row number was checked against the view's rows only; app.rows is another list
            // and needs its own bound before it is indexed below.
            if (installed && static_cast<std::size_t>(row) < app.rows.size()) {
                m.dialog = Dialog::RemoveProduct;
                m.dialogSubject = view->name;
                // The account sentence appears only for the core installed as a service and while
                // an access token is held; otherwise the text is emptied, so none is left from an
                // earlier question.
                m.dialogText = coreRow && view->isService && !app.accessToken.empty()
                                   ? L"It is also removed from your Norvale account."
                                   : L"";
                // The rows may be rebuilt while the question is open (a reload, the tray's check
                // for updates): the action names the product, never the row's place.
                const Row& record = app.rows[static_cast<std::size_t>(row)];
                // The code and the service flag are copied into the action, because the record it
                // is made from can be gone when PressPrimary runs it. The application is held by
                // reference and must outlive the action.
                app.pendingAction = [&app, code = record.productId,
                                     service = record.installedRecord.type == "service"] {
                    RunFlow(app.flows.uninstall, code, service);
                };
            }
            break;
        case PressId::Start:
            if (installed) {
                RunFlow(app.flows.start, row);
            }
            break;
        case PressId::Stop:
            if (installed) {
                RunFlow(app.flows.close, row);
            }
            break;
        case PressId::Refresh:
            if (!busy) {
                RunFlow(app.flows.startLoad, std::wstring());
            }
            break;
        case PressId::ChannelProduction:
        case PressId::ChannelPrerelease:
            if (!busy) {
                // One id decides both values: ChannelPrerelease gives "prerelease" and true,
                // ChannelProduction gives "production" and false.
                const bool prerelease = id == PressId::ChannelPrerelease;
                ChangeChannel(app, prerelease ? "prerelease" : "production", prerelease);
            }
            break;
        case PressId::SignOut:
            if (!busy) {
                RunFlow(app.flows.pressSignOut);
            }
            break;
        case PressId::Keep:
            RunFlow(app.flows.keepThisInstaller);
            break;
        case PressId::RunOnce:
            StartFirstFlow(app);
            break;
        case PressId::KeepShortcut:
            m.keepDesktopShortcut = !m.keepDesktopShortcut;
            break;
        case PressId::KeepAutostart:
            m.keepStartWithWindows = !m.keepStartWithWindows;
            break;
        case PressId::DataDoor:
            if (installed && coreRow) {
                // The flow gets 1 here and 0 when ChangeDoor is pressed inside a dialog.
                RunFlow(app.flows.startDoorRead, 1);
            }
            break;
        case PressId::Activate:
            // The coreRow flag comes first because it also proves that a row is selected, so the
            // view can be read after it. The three cases below rely on the same order.
            if (coreRow && app.coreLetIn && view->canActivate) {
                RunFlow(app.flows.openActivation, screens::ActivationMode::Activate);
            }
            break;
        case PressId::ChangePassword:
            if (coreRow && app.coreLetIn && view->canChangePassword) {
                RunFlow(app.flows.openActivation, screens::ActivationMode::Change);
            }
            break;
        case PressId::ChoosePassword:
            if (coreRow && app.coreLetIn && view->canChoosePassword) {
                RunFlow(app.flows.chooseInElevatedCopy, row);
            }
            break;
        case PressId::MoveToChip:
            if (coreRow && app.coreLetIn && view->canMoveToChip) {
                RunFlow(app.flows.moveInElevatedCopy, row);
            }
            break;
        case PressId::LinuxServer:
            if (coreRow) {
                // The servers' list shows whether each core is live: ask for a fresh list.
                RunFlow(app.flows.startLiveCores);
                RunFlow(app.flows.openLinuxServers);
            }
            break;
        case PressId::RemoveEverything:
            if (!busy) {
                RunFlow(app.flows.openRemovalScreen);
            }
            break;
        case PressId::OlderVersion:
            if (rowFree) {
                RunFlow(app.flows.olderVersions, row);
            }
            break;
        case PressId::SignCoreIn:
            if (coreRow) {
                RunFlow(app.flows.signCoreIn, row);
            }
            break;
        // Ids that belong to dialogs or to the removal screen end here without effect.
        default:
            break;
    }
}

// Closes the core sign-in and goes back to the dialog it was opened from, or to none. The return
// dialog is read before it is reset, so the next sign-in does not inherit it.
void LeaveCoreSignInDialog(App& app) {
    app.coreSignInInDialog = false;
    // Marks a sign-in that still runs as left; with no worker running the mark is cleared.
    app.coreSignInLeft = app.coreSignInRunning;
    app.screens.dialog = app.coreSignInReturnDialog;
    if (app.screens.dialog == Dialog::LinuxServers) {
        // The servers dialog is shown again from its view 0, not from the view it had when the
        // sign-in was opened.
        app.screens.linuxView = 0;
    }
    app.coreSignInReturnDialog = Dialog::None;
    app.screens.focusField = 0;
}

// Handles a press in the core sign-in dialog by its phase. Cancel leaves the dialog, except in
// phase 1 with a running worker, where it only asks the worker to stop. The primary button retries
// in phase 2 once the worker has ended, and leaves in phase 3.
void PressInCoreSignIn(App& app, std::int32_t id) {
    const std::int32_t phase = app.screens.coreSignInPhase;
    if (id == PressId::Close || id == PressId::DialogSecond) {
        if (phase == 1 && app.coreSignInRunning) {
            // The worker stops waiting; its result closes the wait and keeps the dialog until then.
            app.coreSignInStop.exchange(true);
        } else {
            LeaveCoreSignInDialog(app);
        }
    } else if (id == PressId::DialogPrimary) {
        if (phase == 2 && !app.coreSignInRunning) {
            RunFlow(app.flows.retryCoreSignIn);
        } else if (phase == 3) {
            LeaveCoreSignInDialog(app);
        }
    }
}

// Copies the dialog's page address as Unicode text to the clipboard.
bool CopyToClipboard(HWND window, const std::wstring& text) {
    // The clipboard can be held by another program; then nothing has been opened and there is
    // nothing to close.
    if (!OpenClipboard(window)) {
        return false;
    }
    bool copied = false;
    if (EmptyClipboard()) {
        // The terminating zero is copied too, since the format has no length of its own: "abc"
        // takes 4 wide characters, 8 bytes on Windows.
        const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
        // SetClipboardData needs movable memory, which is why it is locked for the copy and
        // unlocked before it is handed over.
        if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
            void* locked = GlobalLock(memory);
            if (locked != nullptr) {
                std::memcpy(locked, text.c_str(), bytes);
                GlobalUnlock(memory);
                copied = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
            }
            // After a successful SetClipboardData the system owns the memory and it must not be
            // freed here. On a failed lock or hand-over it is still ours.
            if (!copied) {
                GlobalFree(memory);
            }
        }
    }
    CloseClipboard();
    return copied;
}

// Declared ahead because Press calls it, while its definition further down calls PressPrimary.
void PressOn(App& app, std::int32_t id);

}  // namespace

// Carries out the main button of the open dialog. Dialogs without a case here are left as they
// are.
void PressPrimary(App& app) {
    ScreenModel& m = app.screens;
    switch (m.dialog) {
        case Dialog::UpdateInstaller:
        case Dialog::RemoveProduct: {
            m.dialog = Dialog::None;
            // The dialog is closed and the action taken out before it runs. The action can then
            // open a new dialog or set a new pending action without either being wiped afterwards,
            // and it cannot run twice.
            auto action = std::exchange(app.pendingAction, nullptr);
            RunFlow(action);
            break;
        }
        case Dialog::LeaveWhileBusy:
            CloseForGood(app);
            break;
        case Dialog::MissingComponent:
            RunFlow(app.flows.openProductPage, m.dialogLink);
            break;
        case Dialog::ActivationPassword:
            RunFlow(app.flows.submitActivation);
            break;
        case Dialog::CoreName:
            RunFlow(app.flows.confirmCoreName);
            break;
        case Dialog::NotStarted: {
            m.dialog = Dialog::None;
            // The code is taken out even when no repair follows, so a later dialog cannot act on
            // an old product.
            const std::string code = std::exchange(app.notStartedCode, std::string());
            // The worker is asked again at this moment, because it may have become busy while the
            // dialog was open.
            if (m.dialogRepair && !app.busy.load()) {
                RunFlow(app.flows.repair, code);
            }
            break;
        }
        case Dialog::OpenPage:
            m.statusText = CopyToClipboard(app.window, m.dialogLink)
                               ? L"The address is copied: paste it into your browser."
                               : L"The address could not be copied.";
            m.dialog = Dialog::None;
            break;
        default:
            break;
    }
}

// Entry point for a press: counts it, dispatches it, then lets a waiting installer update be
// offered. The offer has to come last, when the dialog state that the press leaves behind is
// known.
void Press(App& app, std::int32_t id) {
    ++app.pressCount;
    PressOn(app, id);
    // The press may have closed the dialog that an installer update was waiting for.
    OfferWaitingSelfUpdate(app);
}

namespace {

// Routes a press to the handler of what is on screen. The removal screen comes first and ignores
// the open dialog. Four dialogs take over every id themselves; the others share the cancel,
// primary and link handling at the end.
void PressOn(App& app, std::int32_t id) {
    // Read once, so the whole handling of a press without a dialog sees one answer even if the
    // worker ends meanwhile.
    const bool busy = app.busy.load();
    ScreenModel& m = app.screens;
    if (m.screen == Screen::Removal) {
        PressOnRemovalScreen(app, id);
        return;
    }
    switch (m.dialog) {
        case Dialog::None:
            PressWithoutDialog(app, id, busy);
            return;
        case Dialog::LinuxServers:
            RunFlow(app.flows.pressServers, id);
            return;
        case Dialog::OlderVersions:
            RunFlow(app.flows.pressOlderVersions, id);
            return;
        case Dialog::DataDoor:
            RunFlow(app.flows.readDoorInput, id);
            return;
        case Dialog::CoreSignIn:
            PressInCoreSignIn(app, id);
            return;
        default:
            break;
    }
    if (id == PressId::Close || id == PressId::DialogSecond) {
        if (m.dialog == Dialog::ActivationPassword) {
            if (m.dialogBusy) {
                return;  // its request runs: cancel waits for the answer
            }
            // The typed secrets are scrubbed before both ways out below, so neither a declined nor
            // a cancelled activation skips it.
            RunFlow(app.windowOps.scrubSecretFields);
            if (app.linuxActivationAsked) {
                // The decline flow takes over from here; the common clean-up below is not run for
                // it.
                RunFlow(app.flows.declineLinuxActivation);
                return;
            }
        }
        LeaveCoreSetUp(app);
        m.dialog = Dialog::None;
        m.dialogError.clear();
        // A cancelled question must lose its action, or a later dialog's primary button could
        // still run it.
        app.pendingAction = nullptr;
        m.focusField = 0;
    } else if (id == PressId::DialogPrimary) {
        PressPrimary(app);
    } else if (id == PressId::DialogLink) {
        RunFlow(app.flows.openProductPage, m.dialogLink);
    } else if (id == PressId::ChangeDoor) {
        RunFlow(app.flows.startDoorRead, 0);
    }
}

}  // namespace

}  // namespace nv
