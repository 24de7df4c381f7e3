// One job against one of the user's Linux servers, as the window hands it to the Linux job thread,
// and what the job gives back. The job thread reads the job and never changes it.
#pragma once

#include "foundation/text.h"
#include "linux/known_hosts.h"

#include <cstdint>
#include <string>

namespace nv {

struct OwnSshKey;

// What to do on the server.
enum class LinuxJobKind : std::int32_t { Install = 0, Activate = 1, Status = 2, Uninstall = 3, Door = 4 };

struct LinuxJob {
    LinuxJobKind kind = LinuxJobKind::Install;
    std::string host;
    std::int32_t port = 22;
    std::string user;
    std::wstring identityFile;             // never used by the runner
    const SecretText* password = nullptr;  // borrowed; the typed login password when not empty
    const OwnSshKey* ownKey = nullptr;     // borrowed; this computer's key when whole
    bool useOwnKey = false;                // log in with ownKey instead of the password
    HostKey pinnedHostKey;                 // the key remembered for this server
    std::wstring knownHostsPath;           // the program's own known-hosts file
    std::wstring askpassProgram;           // the program ssh starts to read a secret
};

struct LinuxOutcome {
    bool ok = false;
    std::string text;
    HostKey hostKey;  // the key the server offered in this job
    bool hostKeyNew = false;
    bool hostKeyChecked = false;
};

}  // namespace nv
