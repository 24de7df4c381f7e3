#pragma once
// The ssh double of testing/ssh_relay as the tests see it: a real sshd on a loopback port with a
// test account, reached through the relay programs that stand in the prefix's System32\OpenSSH.
// scripts/test.sh starts it and exports NV_TEST_SSH_*.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/safe_file.h"
#include "testing/temp_folder.h"
#include "testing/test_service.h"

namespace nv::test {

struct SshDouble {
    std::int32_t port = 0;
    std::string user;
    std::string password;
    std::string hostKeyType;
    std::string hostKey;
    // The world account: its sessions land in a server world (systemd, the core's tool and a server
    // without a way out played by stand-ins) that keeps its state across sessions for the whole run,
    // where it becomes root with its password; worldPackage is the Linux path of the test core
    // package that server installs.
    std::string worldUser;
    std::string worldPassword;
    std::string worldPackage;

    // The double as the environment describes it; nothing (port 0) when it is not running. In CI
    // (CI=true) a missing double also fails the asking test.
    static SshDouble Find();
    bool Running() const { return port > 0; }
    // Puts the server world back as the double made it (no core, no stand-in state), through the
    // relay; a session that runs meanwhile loses its footing. True when it was done.
    bool ResetWorld() const;
    bool WorldRunning() const {
        return Running() && !worldUser.empty() && !worldPassword.empty() && !worldPackage.empty();
    }
};

// Runs the stand-in ssh tools on a transcript while the object lives (the relay's replay mode). The
// transcript is named in the environment, which a child inherits only outside strict mode (as
// administrator it gets a rebuilt one), so the object also turns strict mode off for its lifetime.
class ReplayedSsh {
public:
    explicit ReplayedSsh(const std::string& transcript) {
        SetElevationOverrideForTests(false);
        folder_.WriteFile(L"transcript.txt", transcript);
        SetEnvironmentVariableW(L"NV_SSH_RELAY_REPLAY", folder_.Join(L"transcript.txt").c_str());
    }
    ~ReplayedSsh() {
        SetEnvironmentVariableW(L"NV_SSH_RELAY_REPLAY", nullptr);
        SetElevationOverrideForTests(std::nullopt);
    }
    ReplayedSsh(const ReplayedSsh&) = delete;
    ReplayedSsh& operator=(const ReplayedSsh&) = delete;

private:
    TempFolder folder_;
};

}  // namespace nv::test

// In a test body: skips when the ssh double is missing, fails instead under CI.
#define NV_REQUIRE_SSH_DOUBLE(var)                                                       \
    const ::nv::test::SshDouble var = ::nv::test::SshDouble::Find();                     \
    do {                                                                                 \
        if (!var.Running())                                                              \
            GTEST_SKIP() << "the ssh double is not running (scripts/test.sh starts it)"; \
    } while (false)

// The same for the double's server world: skips when it is missing, fails instead under CI.
#define NV_REQUIRE_SSH_WORLD(var)                                                               \
    NV_REQUIRE_SSH_DOUBLE(var);                                                                 \
    do {                                                                                        \
        if (!var.WorldRunning()) {                                                              \
            if (::nv::test::RunningInCi())                                                      \
                GTEST_FAIL() << "the ssh double has no server world, and CI=true";              \
            GTEST_SKIP() << "the ssh double has no server world (testing/ssh_relay starts it)"; \
        }                                                                                       \
    } while (false)
