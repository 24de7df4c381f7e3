/*
 * Checks how AddKeysMove turns each status of the key move into the result's ok flag, message and
 * activation word, and that it leaves other jobs and failed jobs as they were.
 */
#include "elevated/elevated_copy.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

// A job of the core as the unelevated side builds it.
Job CoreJob(const char* op) {
    Job job = Json::MakeObject();
    job.Set("op", Json::FromText(op));
    job.Set("name", Json::FromText("NorvaleCore"));
    job.Set("code", Json::FromText(kCoreCode));
    job.Set("email", Json::FromText("user@example.com"));
    return job;
}

Result Ok(std::string message) {
    Result result;
    result.ok = true;
    result.message = std::move(message);
    return result;
}

TEST(ElevatedCopyTest, TheKeysMoveSetsItsWordAndText) {
    struct {
        std::int32_t status;
        // The text the keys function gives. When empty, statuses 0 and 1 fall back to a built-in
        // sentence; status 2 drops it, so "x" shows up nowhere; status 3 puts it after a fixed
        // opening.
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
    // This function would report a finished move, so an unchanged message below shows that its
    // answer was not used: once because the op is another one, once because the job had already
    // failed.
    const KeysFunction keys = [](const std::string&) { return KeysMoveResult{1, ""}; };
    EXPECT_EQ(AddKeysMove(CoreJob("start"), Ok("Started."), keys).message, "Started.");
    EXPECT_EQ(
        AddKeysMove(CoreJob("move-keys-to-chip"), Result::Failure("The core is not running."), keys).message,
        "The core is not running.");
}

}  // namespace
}  // namespace nv
