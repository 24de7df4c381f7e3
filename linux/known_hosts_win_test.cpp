#include <windows.h>

#include "linux/known_hosts.h"

#include <gtest/gtest.h>

#include <string>

#include "linux/linux_job.h"
#include "testing/scripted_session.h"
#include "testing/ssh_double.h"

namespace nv {
namespace {

TEST(HostKeyFingerprint, MatchesOpenSshAndNeedsADecodableBlob) {
    const HostKey key{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIHTRy2AhxjTY5yTrh6ELYw278FAzXZ/kfd0wYovPf3C3"};
    const std::string fingerprint = FingerprintOfKeyBlob(key);
    EXPECT_EQ(fingerprint, "SHA256:GjSv3xtmZKMjjRW5Ra6N2tD2gri8yP+cn9OeKmaf2gQ");
    EXPECT_EQ(fingerprint.size(), 50u);
    EXPECT_FALSE(
        FingerprintOfKeyBlob(HostKey{"ssh-rsa", "QUJDRA"}).empty());  // length not a multiple of four
    for (const char* bad : {"QU=JD", "QQ===", "QU JD", ""})
        EXPECT_EQ(FingerprintOfKeyBlob(HostKey{"ssh-rsa", bad}), "") << bad;
}

// A scan whose ssh neither ends nor prints (a server that keeps the connection open) stops on cancel.
TEST(LearnHostKeyTest, AScanThatDoesNotEndStopsOnCancel) {
    NV_REQUIRE_SSH_DOUBLE(ssh_double);
    test::ReplayedSsh replay("err a first word\nhang\n");
    LinuxJob job;
    job.host = "srv";
    job.user = "ops";
    test::RecordingPrompt prompt;
    int polls = 0;
    prompt.cancelWhen = [&polls] { return ++polls >= 3; };
    LinuxOutcome outcome;
    std::string error, methods;
    LearnHostKey(job, outcome, error, methods, &prompt);
    EXPECT_EQ(error, "Cancelled.");
    EXPECT_TRUE(outcome.hostKey.Empty());
}

}  // namespace
}  // namespace nv
