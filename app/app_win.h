// The application object: the one global of the window mode that holds everything the window
// thread knows (the window, its screens model, the folders, the state record, the account's
// tokens, each flow's state) and the worker-thread slots. Only the window thread reads or writes
// it, except the atomic flags and the queue of posted results, which workers reach through
// pointers in their start records.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core_link.h"
#include "app/linux_bridge_win.h"
#include "app/messages.h"
#include "app/posted_results.h"
#include "app/rows.h"
#include "account/auth.h"
#include "account/core_list.h"
#include "account/core_sign_in.h"
#include "admin/jobs.h"
#include "admin/own_program.h"
#include "app/worker_slot.h"
#include "corelink/handed_statement.h"
#include "foundation/door_setting.h"
#include "foundation/floors.h"
#include "foundation/locations.h"
#include "foundation/result.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/keep.h"
#include "products/prerequisites.h"
#include "products/removal.h"
#include "ui/screen_model.h"

namespace nv {

// What the application does to its window besides painting it. The entry binds the real window
// operations; tests give their own.
struct WindowOps {
    std::function<void()> closeMainWindow;    // scrub the secret fields, then destroy the window
    std::function<void()> scrubSecretFields;  // wipe the secret EDIT controls
    std::function<void()> destroyWindow;      // destroy the main window when it exists
    std::function<void()> hideWindow;         // hide it (tray mode)
    // A secret field's text (27, 28, 29, 37), every copy on the way wiped; the field is not scrubbed.
    std::function<SecretText(std::int32_t id)> readSecretField;
};

// The starters of the user flows that presses and messages lead to. Each flow's own code installs
// its starter here; a flow not installed does nothing, so a press can never reach half-built
// work. Row arguments are indexes into ScreenModel::rows.
struct Flows {
    std::function<void()> pressSignIn;
    std::function<void()> startOverSignIn;  // the code form's way back
    std::function<void(int row)> install;
    // After the confirmation: the product it named, and whether its record is a service's.
    std::function<void(const std::string& code, bool service)> uninstall;
    std::function<void(int row)> start;
    std::function<void(int row)> close;
    std::function<void(const std::wstring& text)> startLoad;
    std::function<void()> pressSignOut;
    std::function<void()> keepThisInstaller;
    std::function<void(int purpose)> startDoorRead;  // 1: this computer's running core, 0: set-up choice
    std::function<void(screens::ActivationMode mode)> openActivation;
    std::function<void(int row)> chooseInElevatedCopy;
    std::function<void(int row)> moveInElevatedCopy;
    std::function<void()> openLinuxServers;
    std::function<void()> openRemovalScreen;
    std::function<void()> leaveRemovalScreen;
    std::function<void()> startRemoval;
    std::function<void()> buildRemovalText;
    std::function<void(int row)> olderVersions;
    std::function<void(int row)> signCoreIn;
    std::function<void()> retryCoreSignIn;
    std::function<void(std::int32_t id)> pressServers;
    std::function<void(std::int32_t id)> pressOlderVersions;
    std::function<void(std::int32_t id)> readDoorInput;
    std::function<void(const std::wstring& link)> openProductPage;
    std::function<void()> submitActivation;
    std::function<void()> declineLinuxActivation;
    std::function<void()> answerLinuxActivation;  // the dialog's primary button for a Linux job
    std::function<void()> confirmCoreName;
    std::function<void(const std::string& code)> repair;
    std::function<void()> showMainWindow;
    std::function<void()> showTrayMenu;
    // The core's follow-ups that wait for an activated core, and the sign-in decision after a
    // status read; each does nothing when it has nothing pending.
    std::function<void()> startCoreName;
    std::function<void()> retryDoorSet;
    std::function<void()> registerCoreNow;
    std::function<void()> decideCoreSignIn;
    // The account's live cores, and the Linux server list that shows them.
    std::function<void()> startLiveCores;
    std::function<void()> buildServerList;
};

// How a start of an installed archive product ended: 0 started, 1 or 2 refused by the checks of its
// installed files (repair may help), 3 not started.
struct ProductStartOutcome {
    std::int32_t code = 3;
    std::string message;
    bool repair = false;
};

// How opening a web page ended: 0 opened, 1 not opened (the address may be copied), 2 refused.
struct PageOpenOutcome {
    std::int32_t code = 1;
    std::string text;
};

// A job of the administrator step run to its result (blocks the calling worker).
using JobRunner = std::function<Result(const Job& job)>;

// What the product actions reach beyond the install engine. The entry installs the real ones; an
// empty member answers as its comment says, so that no action half-runs.
struct ProductSystem {
    // Runs a job as administrator. Empty: every job fails with kNoAdministratorStepText.
    std::function<Result(const Locations& locations, const Job& job)> runElevatedJob;
    // Makes the core job runner of an install or a service start. Empty: jobs go to runElevatedJob.
    std::function<JobRunner()> makeCoreJobRunner;
    // Starts an installed archive product with the given arguments. Empty: StartInstalledProduct.
    std::function<ProductStartOutcome(const Locations& locations, const InstalledProduct& record,
                                      const std::wstring& arguments)>
        startInstalledProduct;
    // Opens a web page in the user's browser. Empty: not opened (code 1), the address to copy.
    std::function<PageOpenOutcome(const std::wstring& address)> openWebPage;
    // The state of a Windows service (0 not installed ... 3 running). Empty: the service manager.
    std::function<std::int32_t(const std::wstring& service)> serviceState;
    // This computer's name, offered as the core's name. Empty: GetComputerNameW.
    std::function<std::string()> computerName;
    // What this computer has of the components products need. Empty: ProbeComponent.
    ComponentProbe probe;
};

// What keeping the installer and the single running window reach beyond the files: starting the
// kept copy, finding and signalling another running copy, and the pause between keep attempts. The
// entry leaves them empty (the real ones); tests give their own.
struct KeepSystem {
    std::function<StartResult(const KeptPaths& paths, const std::string& version,
                              const std::wstring& arguments)>
        startKept;
    std::function<HWND(const std::wstring& program)> findOtherCopy;
    std::function<void(HWND window, std::uint32_t message)> post;
    std::function<void(std::uint32_t milliseconds)> sleep;
};

inline constexpr char kNoAdministratorStepText[] =
    "The administrator step is not available in this build. Nothing was changed.";

// The API client's settings before the entry installs its functions.
Auth DefaultAuth();

struct App {
    HWND window = nullptr;
    ScreenModel screens;
    Locations locations;
    InstallerState state;
    // Results of the workers, taken by the message callback (declared early: it outlives every
    // slot, so a worker never pushes into a destroyed queue).
    PostedResults results;
    WindowOps windowOps;
    Flows flows;

    // The API client: the build's API address, whitelabel "1", scope "installer"; the entry
    // installs the device key, its signer and the workstation id.
    Auth auth = DefaultAuth();
    std::wstring stagedInstaller;     // written by the self-update task before it posts
    Product offeredInstaller;         // the newer installer offered after a list load
    bool updateOffered = false;       // an installer update was offered in this run
    bool updateOfferWaiting = false;  // an offer waits for the open dialog to close
    std::string updateKey;            // the updates of the last tray balloon decision
    std::string accessToken;          // signed in while not empty; in memory only
    std::string refreshToken;
    std::string account;
    std::string signInTicket;  // a sign-in waiting for its code
    bool appSignInsAfterLoad = false;
    bool justSignedIn = false;

    // The loaded product lists and the rows built from them.
    Catalog catalog;
    Catalog otherChannelCatalog;
    Product linuxCoreProduct;
    bool linuxCoreKnown = false;
    std::string loadSummary;
    std::vector<Row> rows;
    std::vector<std::string> shownRowIds;  // product ids of the view rows shown

    std::atomic<bool> busy{false};  // a task of the busy worker runs
    WorkerSlot busyWorker;
    std::function<void()> pendingAction;  // run by the primary button of a confirmation dialog

    bool coreTaskPending = false;   // the busy task installs or starts the core
    std::string installingCode;     // the product the busy task installs or updates; empty for other tasks
    std::string failedInstallCode;  // the product whose install or update the last task failed
    bool coreLetIn = false;         // the last status read of the core let the installer in
    WorkerSlot coreStatusWorker;
    bool coreStatusRunning = false;
    CoreAdmission coreStatus;          // the last status read; not running until one is made
    bool coreStatusAgain = false;      // a read was asked for while one ran
    bool coreStatusWaitAgain = false;  // ... and one of those asks waits for the core
    bool coreFollowUps = false;        // a core install or start succeeded: a locked core is asked to open
    bool decideAfterStatus = false;    // the next status read decides the core's sign-in
    CoreLink coreLink;
    // Runs every administrator-step job that installs or starts the core (CoreJobRunner).
    std::function<Result(const Job&)> coreJobRunner;
    WorkerSlot activationWorker;
    std::string coreNameChoice;
    std::string notStartedCode;
    WorkerSlot coreNameWorker;
    bool coreNameRunning = false;
    bool doorChoiceValid = false;
    bool doorRunning = false;
    WorkerSlot doorWorker;
    DoorSetting serverDoorChoice;  // the data door of the Linux server form
    bool serverDoorSet = false;    // the Linux form carries a door setting
    int doorReadPurpose = 0;       // what the data-door dialog edits: 0 set-up choice, 1 this core, 2 server
    screens::Dialog doorReturnDialog = screens::Dialog::None;  // the dialog the data door returns to
    bool registrationRunning = false;
    bool registrationWanted = false;  // a core install or start succeeded: register the core
    std::string registrationName;     // the name chosen in the core's set-up dialog
    // What the last core job's administrator step handed back; the next registration takes it.
    std::shared_ptr<HandedStatement> handedStatement;
    WorkerSlot registrationWorker;
    WorkerSlot coreSignInWorker;
    bool coreSignInRunning = false;
    bool coreSignInInDialog = false;
    bool coreSignInLeft = false;
    screens::Dialog coreSignInReturnDialog = screens::Dialog::None;
    std::atomic<bool> coreSignInStop{false};
    bool coreSignInIsSignOut = false;
    std::string coreSignInCoreId;
    std::string coreSignInHost;  // empty for this computer's core
    // Counts the core requests; a result of another request than the current one (one that a
    // sign-out took along) is dropped.
    std::uint64_t coreSignInToken = 0;
    std::map<std::string, CoreSignInResult> coreSignIns;  // core id -> its last sign-in result
    WorkerSlot quietWorker;
    bool quietRunning = false;
    bool quietSignInAllowed = false;  // the next sign-in decision may queue this computer's core quietly
    std::vector<std::pair<std::string, std::string>> quietQueue;  // (core id, host) asked for meanwhile
    std::uint64_t quietToken = 0;  // counts the quiet runs; a run a sign-out took along is stale
    WorkerSlot liveCoresWorker;
    bool liveCoresRunning = false;
    CoreList liveCores;
    WorkerSlot linuxJobWorker;
    bool linuxJobRunning = false;
    bool linuxActivationAsked = false;
    bool linuxPasswordAsked = false;
    LinuxBridge linuxBridge;  // the job's progress and questions; shared with the job thread
    // Runs a Linux job on the job thread. Empty: RunLinuxJob against the server over ssh.exe; tests
    // give a scripted server.
    std::function<LinuxOutcome(const LinuxJob& job, LinuxPrompt& prompt)> runLinuxJob;
    std::string linuxJobHost;
    std::string linuxJobUser;
    std::int32_t linuxJobPort = 22;
    int linuxJobKind = 0;  // the form's kind: 0 install, 1 activate, 2 remove, 3 data door
    std::string linuxJobKeyFingerprint;
    DoorSetting linuxJobDoor;
    WorkerSlot olderWorker;
    bool olderRunning = false;

    // Installs, row actions and older versions.
    ProductSystem productSystem;
    FloorLocations floorLocations;  // the version-floor places, set once at start
    std::string offeredCoreName;    // this computer's name, offered as the core's name
    DoorSetting doorChoice;         // the data door chosen before a core install
    std::string olderCode;
    Product olderChoice;
    std::string olderInstalledVersion;
    bool olderForLinux = false;
    std::int32_t olderServerIndex = -1;
    std::vector<Product> olderReleases;  // in display order
    bool linuxOlderChosen = false;
    Product linuxOlderProduct;
    WorkerSlot appSignInsWorker;
    bool appSignInsRunning = false;
    std::vector<std::string> appSignInQueue;  // app codes asked for while a run is under way
    std::uint64_t appSignInsToken = 0;        // counts the runs; a run a sign-out took along is stale

    std::wstring ownExePath;
    // The program's own file, held since the start: every copy of itself is made from it.
    const HeldProgram* ownProgram = &OwnProgram();
    KeptPaths keptPaths;  // where the kept copy lives
    KeepSystem keepSystem;
    int keepState = 0;  // keep decision 0..3
    bool noKeep = false;
    bool trayMode = false;
    bool trayRequested = false;
    bool quitting = false;  // the window is closing for good
    bool trayIconShown = false;
    unsigned taskbarCreatedMessage = 0;
    RemovalInventory removalInventory;  // what the removal screen shows
    bool removalRequested = false;
    bool removalFromCommandLine = false;
    int screenBeforeRemoval = 1;
    bool removalDone = false;
    bool finisherNeeded = false;

    // The end-to-end tests' view report (a test hook): its file and the text last written.
    std::wstring viewReport;
    std::string viewReportShown;
    std::int64_t pressCount = 0;  // presses handled, for the report
};

// Calls a flow's starter when it is installed.
template <class F, class... Args>
void RunFlow(const F& flow, Args&&... args) {
    if (flow) {
        flow(std::forward<Args>(args)...);
    }
}

// The process's one application object, made before the entry runs.
App& TheApp();

// The folders' installer folder joined with a file name ("\state.json", "\installer.log" ...).
std::wstring InstallerFile(const App& app, const wchar_t* name);

// One line appended to this App's installer.log.
void AppLog(const App& app, std::string_view line);

// Queues a worker's result for the window and posts the bare wake-up WM_APP + n. Whether the post
// succeeded is not looked at: the result stays queued until it is taken or the queue goes.
template <class T>
void PostResult(PostedResults& queue, HWND window, std::uint32_t message, T value, std::uint64_t wParam = 0,
                std::int64_t lParam = 0) {
    queue.Push(message, std::move(value), wParam, lParam);
    PostMessageW(window, message, 0, 0);
}
void PostNumbers(PostedResults& queue, HWND window, std::uint32_t message, std::uint64_t wParam,
                 std::int64_t lParam);

// Background tasks: every product action that runs on the busy slot. The task gets the progress
// function and returns the outcome; its log lines are its own.
using ProgressFunction =
    std::function<bool(const std::string& text, std::uint64_t done, std::uint64_t total)>;
using BackgroundTask = std::function<Result(const ProgressFunction& progress)>;

// Marks the application busy ("Working", progress unknown) and runs the task on the busy slot;
// the task's result comes back as WM_APP+2. Window thread only; returns at once. The busy flag is
// taken only when it is free: while another task, a sign-in or a load runs, nothing starts and
// false comes back (the flag is cleared only by the completion of the work that took it).
bool RunInBackground(App& app, BackgroundTask task);
// The progress function of every task: queues a ProgressNote for WM_APP+1. Always goes on.
bool PostProgress(PostedResults& queue, HWND window, const std::string& text, std::uint64_t done,
                  std::uint64_t total);

// The four window callbacks and the first flow.
void Press(App& app, std::int32_t id);
void PressPrimary(App& app);
bool HandleCloseRequest(App& app);
void HandleAppMessage(App& app, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);
void HandleShown(App& app);
void StartFirstFlow(App& app);

// The window closes for good (not into the notification area): the secret fields are scrubbed
// and the window destroyed, which ends the message loop.
void CloseForGood(App& app);

// Joins every worker slot in the fixed order of the shutdown (telling the waiting ones to stop
// first) and frees what was never taken from the queue.
void JoinAllWorkers(App& app);

}  // namespace nv
