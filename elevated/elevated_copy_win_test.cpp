#include "elevated/elevated_copy.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "products/service_control.h"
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

TEST(ElevatedCopyTest, TheActivationChoiceSetsItsWordAndText) {
    // Status 9 has no meaning of its own and ends as a failure with the word "none" and no text.
    // Status 2 fails a choose-activation job but leaves a start ok, since there the service did
    // start.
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
        // Records the address, so that the test sees the job's own e-mail reach the hook.
        const ChooseFunction choose = [&](const std::string& eMail) {
            asked = eMail;
            return ChooseResult{c.status, "the core said no."};
        };
        const Job job = CoreJob(c.op);
        // A start brings its own "Started." along, and the choice's sentence is added behind it;
        // status 0 adds nothing.
        Result result =
            AddActivationChoice(job, Ok(std::string(c.op) == "start" ? "Started." : ""), control, choose);
        EXPECT_EQ(result.ok, c.ok) << c.op << " " << c.status;
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.activation, c.activation);
        EXPECT_EQ(asked, "user@example.com");
    }
}

TEST(ElevatedCopyTest, TheActivationChoiceIsNotAskedWhenItCannotApply) {
    int asked = 0;
    // Answers "chosen", so an unwanted call would show in the result as well as in the count.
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
    // Covers all four calls above at once; the next job must then bring the count to exactly 1.
    EXPECT_EQ(asked, 0);

    // A choose job asks whatever the service says: the job itself checked that the core runs.
    result = AddActivationChoice(CoreJob("choose-activation"), Ok(""), stopped, choose);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(result.activation, "chosen");
}

}  // namespace
}  // namespace nv
