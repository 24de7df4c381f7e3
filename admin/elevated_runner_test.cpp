#include "admin/elevated_runner.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

// A job as the unelevated side builds it for the service and code.
Job ServiceJob(const char* op, const char* name, const char* code, const char* eMail = "user@example.com") {
    Job job = Json::MakeObject();
    job.Set("op", Json::FromText(op));
    job.Set("name", Json::FromText(name));
    job.Set("code", Json::FromText(code));
    job.Set("email", Json::FromText(eMail));
    return job;
}

Job CoreJob(const char* op) {
    return ServiceJob(op, "NorvaleCore", kCoreCode);
}

TEST(ElevatedRunnerTest, OnlyJobsThatMayAskTheUserGoThroughAWindowedCopy) {
    Job olderApply = Json::MakeObject();
    olderApply.Set("op", Json::FromText("apply"));
    olderApply.Set("code", Json::FromText("norvale.desk"));
    olderApply.Set("older", Json::FromBool(true));
    Job plainApply = olderApply;
    plainApply.Set("older", Json::FromText("true"));  // only the boolean counts
    struct {
        Job job;
        bool mayChoose;
        bool needsWindow;
    } cases[] = {
        {CoreJob("start"), true, true},
        {CoreJob("choose-activation"), true, true},
        {CoreJob("move-keys-to-chip"), false, true},
        {CoreJob("stop"), false, false},
        {CoreJob("core-statement"), false, false},
        {ServiceJob("start", "NorvaleDesk", "norvale.desk"), false, false},
        {ServiceJob("start", "NorvaleCore", "Brenvik.Core"), false, false},
        {olderApply, false, true},
        {plainApply, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JobMayChooseActivation(c.job), c.mayChoose) << c.job.Dump(0);
        EXPECT_EQ(JobNeedsWindow(c.job), c.needsWindow) << c.job.Dump(0);
    }
}

// The elevated copy opens nothing before it knows the job path is the runner's own: a network path
// would make it log on to another computer, any other path would have it write a result there.
TEST(ElevatedRunnerTest, OnlyAJobFileInTheJobFolderIsTaken) {
    const std::wstring folder = L"C:\\Users\\ann\\AppData\\Roaming\\Norvale\\Installer";
    const std::wstring name = L"job-0123456789ABCDEF0123456789abcdef.json";
    const struct {
        std::wstring path;
        bool taken;
    } cases[] = {
        {folder + L"\\" + name, true},
        {L"c:\\users\\ANN\\appdata\\roaming\\norvale\\installer\\" + name, true},
        {L"\\\\host\\share\\" + name, false},
        {L"\\\\?\\" + folder + L"\\" + name, false},
        {L"\\\\.\\" + folder + L"\\" + name, false},
        {L"C:\\any\\x", false},
        {L"C:\\any\\" + name, false},
        {folder + L"\\sub\\" + name, false},
        {folder + L"\\sub\\..\\" + name, false},
        {folder + L"\\.\\" + name, false},
        {folder + L"\\\\" + name, false},
        {folder + L"/" + name, false},
        {folder + L"\\" + name + L":stream", false},
        {folder + L"\\state.json", false},
        {folder + L"\\job-0123456789ABCDEF0123456789ABCDEG.json", false},
        {folder + L"\\job-0123456789ABCDEF0123456789ABCDEF.json.result", false},
        {L"Norvale\\Installer\\" + name, false},
        {L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsJobFileIn(c.path, folder), c.taken) << c.path.size();
    // A folder that is not itself a plain local path takes nothing.
    EXPECT_FALSE(IsJobFileIn(L"\\\\host\\share\\" + name, L"\\\\host\\share"));
    EXPECT_FALSE(IsJobFileIn(name, L""));
    EXPECT_TRUE(IsJobFileIn(folder + L"\\" + name, folder + L"\\"));
}

TEST(ElevatedRunnerTest, AJobFileIsTrustedOnlyFromTheAskingAccountOrTheAdministrators) {
    struct {
        const char* owner;
        const char* asking;
        bool accepted;
    } cases[] = {
        {"S-1-5-21-1-2-3-1001", "S-1-5-21-1-2-3-1001", true},
        {"S-1-5-32-544", "S-1-5-21-1-2-3-1001", true},  // an elevated installer made it
        {"S-1-5-18", "S-1-5-21-1-2-3-1001", true},
        {"S-1-5-21-1-2-3-1002", "S-1-5-21-1-2-3-1001", false},  // another account's file
        {"S-1-5-21-1-2-3-10011", "S-1-5-21-1-2-3-1001", false},
        {"", "S-1-5-21-1-2-3-1001", false},  // the owner could not be read
        {"S-1-5-32-544", "", false},         // the asking account is not known
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JobFileOwnerAccepted(c.owner, c.asking), c.accepted) << c.owner << " / " << c.asking;
}

}  // namespace
}  // namespace nv
