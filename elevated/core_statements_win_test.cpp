/*
 * Checks the two decisions that depend on the Windows account: whether a pairing may be kept for
 * the person a job names, and which nonce a core job carries. The first test runs CheckJobPerson
 * over a table of persons and job paths, using the SID of the account running the test. The second
 * sends jobs through a recording runner, and its steps share "sent", "handed" and "kept", so their
 * order matters.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "elevated/core_statements.h"
#include "corelink/current_user.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

TEST(CoreStatementsWinTest, ThePairingIsKeptOnlyForTheUserWhoAskedInTheirFolder) {
    TempFolder folder;
    Locations locations;
    locations.installer = folder.Path();
    const std::wstring jobPath = folder.Join(L"job-1.json");
    const std::string self = CurrentUserSidText();
    // Without a SID, CheckJobPerson would stop at its own-account check and the later cases would
    // fail for the wrong reason.
    ASSERT_FALSE(self.empty());
    struct Case {
        const char* what;
        // Null stands for a job with no person field: the loop below then leaves the field unset.
        Json person;
        std::wstring path;
        std::string reason;
    };
    const Case cases[] = {
        {"the user who asked", Json::FromText(self), jobPath, ""},
        {"no person", Json(), jobPath,
         "the installer that asked did not say which Windows account it runs as."},
        {"a number", Json::FromNumber(5), jobPath,
         "the installer that asked did not say which Windows account it runs as."},
        {"another account", Json::FromText("S-1-5-21-1-2-3-1001"), jobPath,
         "administrator permission was given by another Windows account than the one running the installer, "
         "so "
         "the pairing cannot be kept for that account. Run the installer as an administrator from the "
         "account "
         "that uses Norvale to keep it."},
        {"another folder", Json::FromText(self), folder.Join(L"sub\\job-1.json"),
         "the job is not in this Windows account's own installer folder."},
        {"no folder at all", Json::FromText(self), L"job-1.json",
         "the job is not in this Windows account's own installer folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Job job = MakeStatementJob(L"NorvaleCore", kCoreCode, "", "n-1");
        if (!c.person.IsNull())
            job.Set("person", c.person);
        EXPECT_EQ(CheckJobPerson(job, c.path, locations), c.reason);
    }
}

TEST(CoreStatementsWinTest, CoreJobsCarryTheAccountsNonceOrALocalOne) {
    auto handed = std::make_shared<HandedStatement>();
    std::vector<Job> sent;
    // The runner reads this by reference, so each change made to it below alters what the next run
    // answers.
    Result answered;
    answered.ok = true;
    const auto runner = [&](const Job& job) {
        sent.push_back(job);
        return answered;
    };
    int kept = 0;
    const StatementKeeper keeper = [&](const StatementResult&) { ++kept; };
    const Job start = MakeServiceJob("start", L"NorvaleCore", kCoreCode, "");

    // Signed out, with a keeper: a local nonce for the door alone, nothing to register.
    answered.statementReason = "The core did not sign its registration.";
    RunCoreJobWithRegistration(start, runner, nullptr, handed, keeper);
    // Ends the test when nothing was sent, as the next line reads sent[0].
    ASSERT_EQ(sent.size(), 1u);
    const std::string local = sent[0].GetString("nonce");
    EXPECT_EQ(local.size(), kLocalNonceLength);
    EXPECT_EQ(local.rfind("nvi-offline-", 0), 0u);
    // Position 12 is just past the prefix "nvi-offline-", so only the digits are searched.
    EXPECT_EQ(local.find_first_not_of("0123456789abcdef", 12), std::string::npos);
    EXPECT_TRUE(handed->offlineOnly);
    EXPECT_FALSE(handed->asked);
    EXPECT_EQ(handed->nonce, "");

    // Signed out, no keeper: no nonce at all.
    RunCoreJobWithRegistration(start, runner, nullptr, handed, nullptr);
    EXPECT_EQ(sent[1].Find("nonce"), nullptr);

    // Signed in: the account's nonce; the statement read back is handed on and kept.
    CoreStatement statement{"ws-1", "ck",    "rk",  "dk", "password", "windows-x64",
                            "host", "n-acc", "sig", "",   ""};
    answered.statementReason.clear();
    // The statement is for "n-acc", the nonce the function below returns. With any other the
    // reader would give NotSigned and the keeper would not run.
    answered.statement = WriteHandedStatement(statement);
    const Result result = RunCoreJobWithRegistration(
        start, runner, [] { return std::string("n-acc"); }, handed, keeper);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(sent[2].GetString("nonce"), "n-acc");
    EXPECT_TRUE(handed->asked);
    EXPECT_FALSE(handed->offlineOnly);
    EXPECT_EQ(handed->nonce, "n-acc");
    EXPECT_EQ(handed->result.status, StatementStatus::Signed);
    // One call over all the runs so far: the first run had a keeper too, but its answer carried a
    // reason and no statement.
    EXPECT_EQ(kept, 1);

    // Another job is not touched.
    RunCoreJobWithRegistration(
        MakeServiceJob("stop", L"NorvaleCore", kCoreCode, ""), runner, [] { return std::string("n-2"); },
        handed, keeper);
    // A stop is neither a core install nor a start, so the nonce function is not called and the
    // job goes out as it came in.
    EXPECT_EQ(sent[3].Find("nonce"), nullptr);
}

}  // namespace
}  // namespace nv
