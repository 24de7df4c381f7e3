// One Linux job run to its outcome on the calling thread (the application's Linux job thread): the
// job is checked, the install's release and version rules applied, the server's host key learned
// and trusted, the verb's server sessions run, the package brought over when the server cannot
// fetch it, the core registered and signed in after an install or activation, a removed core taken
// off the account, and what the server said turned into the outcome's sentences. Every failure comes
// back in the outcome; nothing is thrown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "linux/linux_job.h"
#include "linux/server_session.h"

namespace nv {

// The known-hosts file a job's own ssh and scp runs check the server against: written for the job,
// holding only the line of the key the job trusts, and deleted with the object. The program's
// shared file may hold other lines for the same server (another spelling, a hashed or listed host),
// which ssh would accept as well, and the window may rewrite it while the job runs. Windows only.
class JobKnownHostsFile {
public:
    JobKnownHostsFile();
    ~JobKnownHostsFile();
    JobKnownHostsFile(const JobKnownHostsFile&) = delete;
    JobKnownHostsFile& operator=(const JobKnownHostsFile&) = delete;

    bool Write(std::string_view host, std::int32_t port, const HostKey& key);
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

// What a run reaches besides the job and the prompt: how the server's host key is learned (the key
// in the outcome, or the user text in `error`; the login methods the server offered in `methods`)
// and how its sessions reach the server. The program's own uses ssh.exe; tests script the server.
struct LinuxJobWorld {
    std::function<void(const LinuxJob& job, LinuxOutcome& outcome, std::string& error, std::string& methods,
                       LinuxPrompt& prompt)>
        learnHostKey;
    std::function<SessionWorld(const LinuxJob& job)> sessions;
};

// Windows build only.
LinuxJobWorld ProgramLinuxJobWorld();
LinuxOutcome RunLinuxJob(const LinuxJob& job, LinuxPrompt& prompt);
LinuxOutcome RunLinuxJob(const LinuxJob& job, LinuxPrompt& prompt, const LinuxJobWorld& world);

// The checks before anything goes over the network (server fields, the key's wholeness, the door
// and the install's release rules); empty when the job may go on. Windows build only.
std::string CheckLinuxJob(const LinuxJob& job, LinuxOutcome& outcome);

// Whether the login methods a server offered let a password job in: unknown (empty) methods, or a
// list naming password or keyboard-interactive.
bool MethodsTakePassword(std::string_view methods);

}  // namespace nv
