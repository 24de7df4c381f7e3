/*
 * Compares the JSON text of the job builders, the job file written from a job and the result file
 * that brings the answer back. Whole strings are compared, so a change in member order, spacing or
 * escaping fails as surely as a wrong value. The file tests use a temporary folder as the
 * installer folder, and the names they look for are relative to it.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "admin/jobs.h"
#include "corelink/current_user.h"
#include "foundation/text.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

TEST(JobFileTest, BuildersWriteTheirMembersInOrderAndLeaveOutFlagsThatAreOff) {
    // An empty code and an empty email leave no member behind; they are not written as "".
    EXPECT_EQ(MakeServiceJob("start", L"NorvaleCore", "", "").Dump(),
              R"({"op":"start","name":"NorvaleCore"})");
    EXPECT_EQ(MakeServiceJob("stop", L"NorvaleCore", "brenvik.core", "a@b.c").Dump(),
              R"({"op":"stop","name":"NorvaleCore","code":"brenvik.core","email":"a@b.c"})");
    // The folder has single backslashes in memory; the raw string shows them doubled because JSON
    // escapes each one.
    EXPECT_EQ(MakeRemoveJob(L"NorvaleCore", "brenvik.core", L"C:\\P\\brenvik.core", false, false).Dump(),
              R"({"op":"remove","name":"NorvaleCore","code":"brenvik.core","folder":"C:\\P\\brenvik.core"})");
    EXPECT_EQ(MakeRemoveJob(L"NorvaleCore", "brenvik.core", L"F", true, true).Dump(),
              R"({"op":"remove","name":"NorvaleCore","code":"brenvik.core","folder":"F","removeAll":true,)"
              R"("deleteData":true})");
    EXPECT_EQ(
        MakeStatementJob(L"NorvaleCore", "brenvik.core", "a@b.c", "n-1").Dump(),
        R"({"op":"core-statement","name":"NorvaleCore","code":"brenvik.core","email":"a@b.c","nonce":"n-1"})");
}

TEST(JobFileTest, JobFileCarriesThePersonAndAnEmptyResultFileWaitsBesideIt) {
    TempFolder folder;
    Locations locations;
    locations.installer = folder.Path();
    const std::wstring jobPath = NewJobFilePath(locations);
    const std::wstring name = jobPath.substr(folder.Path().size() + 1);
    // 41 characters in all: "job-", 32 hexadecimal digits and an ending of five.
    ASSERT_EQ(name.size(), 4u + 32u + 5u) << WideToUtf8(name);
    EXPECT_EQ(name.substr(0, 4), L"job-");
    // The search starts after "job-", so the first character that is no upper-case digit must sit
    // at 4 + 32 = 36.
    EXPECT_EQ(name.find_first_not_of(L"0123456789ABCDEF", 4), 36u);
    EXPECT_NE(NewJobFilePath(locations), jobPath);

    Job job = MakeServiceJob("start", L"NorvaleCore", "", "");
    ASSERT_TRUE(WriteJobFile(locations, jobPath, job));
    const std::string person = CurrentUserSidText();
    ASSERT_FALSE(person.empty());
    EXPECT_EQ(folder.ReadFile(name), R"({"op":"start","name":"NorvaleCore","person":")" + person + "\"}");
    EXPECT_EQ(folder.ReadFile(name + L".result"), "");
    EXPECT_TRUE(folder.Exists(L"installer.log"));
    // The person goes into the file only; the caller's job object must come back without it.
    EXPECT_EQ(job.Find("person"), nullptr);

    // A "person" the caller put in is replaced where it stands.
    Job forged = Json::MakeObject();
    forged.Set("op", Json::FromText("stop"));
    forged.Set("person", Json::FromText("S-1-5-18"));
    forged.Set("name", Json::FromText("NorvaleCore"));
    ASSERT_TRUE(WriteJobFile(locations, jobPath, forged));
    EXPECT_EQ(folder.ReadFile(name), R"({"op":"stop","person":")" + person + R"(","name":"NorvaleCore"})");
}

TEST(JobFileTest, ResultGoesOnlyIntoAnExistingResultFile) {
    TempFolder folder;
    ASSERT_TRUE(folder.WriteFile(L"job.json.result", "old text that is longer than the answer"));
    Result ok;
    ok.ok = true;
    ok.message = "Started.";
    // 0 means the answer was written, 1 that it was not.
    EXPECT_EQ(WriteResultFile(folder.Join(L"job.json.result"), ok), 0);
    EXPECT_EQ(folder.ReadFile(L"job.json.result"),
              R"({"ok":true,"message":"Started.","value":"","activation":""})");

    EXPECT_EQ(WriteResultFile(folder.Join(L"gone.json.result"), Result::Failure("No.")), 1);
    EXPECT_FALSE(folder.Exists(L"gone.json.result"));
    EXPECT_EQ(ResultFilePathFor(L"C:\\i\\job-1.json"), L"C:\\i\\job-1.json.result");
}

}  // namespace
}  // namespace nv
