#include "admin/elevated_runner.h"

#include <gtest/gtest.h>

#include "testing/service_fakes.h"

namespace nv {
namespace {

using test::FakeServiceControl;

constexpr wchar_t kCoreService[] = L"NorvaleCore";

Job CoreJob(const char* op) {
    return MakeServiceJob(op, kCoreService, kCoreCode, "user@example.com");
}

Result Ok(std::string message) {
    Result result;
    result.ok = true;
    result.message = std::move(message);
    return result;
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
        {MakeServiceJob("start", L"NorvaleDesk", "norvale.desk", ""), false, false},
        {MakeServiceJob("start", kCoreService, "Brenvik.Core", ""), false, false},
        {olderApply, false, true},
        {plainApply, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JobMayChooseActivation(c.job), c.mayChoose) << c.job.Dump(0);
        EXPECT_EQ(JobNeedsWindow(c.job), c.needsWindow) << c.job.Dump(0);
    }
}

TEST(ElevatedRunnerTest, TheActivationChoiceSetsItsWordAndText) {
    struct {
        const char* op;
        std::int32_t status;
        bool ok;
        const char* message;
        const char* activation;
    } cases[] = {
        {"choose-activation", 0, true, "The core does not wait for an activation password to be chosen.",
         "none"},
        {"choose-activation", 1, true, "The activation password is chosen: the core is activated.", "chosen"},
        {"choose-activation", 2, false,
         "The activation password was not chosen: the core stays locked until it is.", "cancelled"},
        {"choose-activation", 3, false, "The activation password could not be chosen: the core said no.",
         "refused"},
        {"choose-activation", 9, false, "", "none"},
        {"start", 0, true, "Started.", "none"},
        {"start", 1, true, "Started. The activation password is chosen: the core is activated.", "chosen"},
        {"start", 2, true,
         "Started. The activation password was not chosen: the core stays locked until it is.", "cancelled"},
    };
    for (const auto& c : cases) {
        FakeServiceControl control;
        control.services[kCoreService].state = kServiceRunning;
        std::string asked;
        const ChooseFunction choose = [&](const std::string& eMail) {
            asked = eMail;
            return ChooseResult{c.status, "the core said no."};
        };
        const Job job = CoreJob(c.op);
        Result result =
            AddActivationChoice(job, Ok(std::string(c.op) == "start" ? "Started." : ""), control, choose);
        EXPECT_EQ(result.ok, c.ok) << c.op << " " << c.status;
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.activation, c.activation);
        EXPECT_EQ(asked, "user@example.com");
    }
}

TEST(ElevatedRunnerTest, TheActivationChoiceIsNotAskedWhenItCannotApply) {
    int asked = 0;
    const ChooseFunction choose = [&](const std::string&) {
        ++asked;
        return ChooseResult{1, ""};
    };
    FakeServiceControl stopped;
    stopped.services[kCoreService].state = kServiceStopped;
    FakeServiceControl running;
    running.services[kCoreService].state = kServiceRunning;

    // A core that is not running after its start: no word is set.
    Result result = AddActivationChoice(CoreJob("start"), Ok("Started."), stopped, choose);
    EXPECT_EQ(result.activation, "");
    EXPECT_EQ(result.message, "Started.");
    // A failed job, another op, or no hook: handed back unchanged.
    result =
        AddActivationChoice(CoreJob("start"), Result::Failure("It could not be started: x"), running, choose);
    EXPECT_EQ(result.message, "It could not be started: x");
    result = AddActivationChoice(CoreJob("stop"), Ok("Stopped."), running, choose);
    EXPECT_EQ(result.message, "Stopped.");
    result = AddActivationChoice(CoreJob("choose-activation"), Ok(""), running, ChooseFunction());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(asked, 0);

    // A choose job asks whatever the service says: the job itself checked that the core runs.
    result = AddActivationChoice(CoreJob("choose-activation"), Ok(""), stopped, choose);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(result.activation, "chosen");
}

TEST(ElevatedRunnerTest, TheKeysMoveSetsItsWordAndText) {
    struct {
        std::int32_t status;
        const char* detail;
        bool ok;
        const char* message;
        const char* activation;
    } cases[] = {
        {0, "", true, "The core does not say that this computer's chip could take its keys: nothing to move.",
         "none"},
        {0, "No chip here.", true, "No chip here.", "none"},
        {1, "", true,
         "The core's keys are held by this computer's chip now: the core starts by itself after a restart or "
         "a "
         "reboot, and its activation password is not asked any more.",
         "moved"},
        {2, "x", false, "The keys were not moved: the activation password still holds them.", "cancelled"},
        {3, "the chip is full.", false, "The keys were not moved to the chip: the chip is full.", "refused"},
    };
    for (const auto& c : cases) {
        const KeysFunction keys = [&](const std::string&) { return KeysMoveResult{c.status, c.detail}; };
        Result result = AddKeysMove(CoreJob("move-keys-to-chip"), Ok(""), keys);
        EXPECT_EQ(result.ok, c.ok) << c.status;
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.activation, c.activation);
    }
    const KeysFunction keys = [](const std::string&) { return KeysMoveResult{1, ""}; };
    EXPECT_EQ(AddKeysMove(CoreJob("start"), Ok("Started."), keys).message, "Started.");
    EXPECT_EQ(
        AddKeysMove(CoreJob("move-keys-to-chip"), Result::Failure("The core is not running."), keys).message,
        "The core is not running.");
}

TEST(ElevatedRunnerTest, AJobFileIsTrustedOnlyFromTheAskingAccountOrTheAdministrators) {
    const std::string person = "S-1-5-21-1-2-3-1001";
    struct {
        const char* owner;
        const char* person;
        bool accepted;
    } cases[] = {
        {"S-1-5-21-1-2-3-1001", "S-1-5-21-1-2-3-1001", true},
        {"S-1-5-32-544", "S-1-5-21-1-2-3-1001", true},  // an elevated installer made it
        {"S-1-5-18", "S-1-5-21-1-2-3-1001", true},
        {"S-1-5-21-1-2-3-1002", "S-1-5-21-1-2-3-1001", false},  // another account's file
        {"S-1-5-21-1-2-3-10011", "S-1-5-21-1-2-3-1001", false},
        {"", "S-1-5-21-1-2-3-1001", false},  // the owner could not be read
        {"S-1-5-32-544", "", false},         // the job names nobody
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JobFileOwnerAccepted(c.owner, c.person), c.accepted) << c.owner << " / " << c.person;
}

}  // namespace
}  // namespace nv
