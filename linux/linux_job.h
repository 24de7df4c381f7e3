// One job against one of the user's Linux servers, as the window hands it to the Linux job thread,
// and what the job gives back. The job thread reads the job and never changes it.
#pragma once

#include "foundation/release.h"
#include "foundation/text.h"
#include "linux/known_hosts.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nv {

struct OwnSshKey;

// What to do on the server.
enum class LinuxJobKind : std::int32_t { Install = 0, Activate = 1, Status = 2, Uninstall = 3, Door = 4 };

struct LinuxJob {
    LinuxJobKind kind = LinuxJobKind::Install;
    std::string host;
    std::int32_t port = 22;
    std::string user;
    std::wstring identityFile;                    // never used by the runner
    const SecretText* password = nullptr;         // borrowed; the typed login password when not empty
    const OwnSshKey* ownKey = nullptr;            // borrowed; this computer's key when whole
    bool useOwnKey = false;                       // log in with ownKey instead of the password
    HostKey pinnedHostKey;                        // the key remembered for this server
    std::wstring knownHostsPath;                  // the program's own known-hosts file
    std::wstring askpassProgram;                  // the program ssh starts to read a secret
    const ReleaseKeyList* releaseKeys = nullptr;  // borrowed; null means the built-in keys
    // The user chose to let this server's login user run the installer's script as root without
    // a password from now on (a sudo rule). Never set unless asked for: the rule grants root.
    bool keepSudoRule = false;
};

struct LinuxOutcome {
    bool ok = false;
    std::string text;
    HostKey hostKey;  // the key the server offered in this job
    bool hostKeyNew = false;
    bool hostKeyChecked = false;
    std::string keyWord;  // the "key" line about this computer's key: added, present, removed, ...
    std::string keyText;
    bool keyWorked = false;   // a session logged in with this computer's key and was answered
    bool keyRefused = false;  // the server refused the key; the password was used instead
    std::string ruleWord;     // the "rule" line about the sudo rule: set, removed, absent, failed
    std::string ruleText;
    bool viaSudoRule = false;  // root was reached through the sudo rule, without a password
    std::vector<std::pair<std::string, std::string>> facts;  // every "fact" line, in order
    std::vector<std::string> log;                            // lines for the installer's log

    // The value of the first fact with exactly that name, or empty.
    std::string Fact(std::string_view name) const {
        for (const auto& [factName, value] : facts) {
            if (factName == name)
                return value;
        }
        return {};
    }
};

// How a running job talks to the user. The window implements it; questions block the job thread
// until answered, Step and Cancelled never block. A cancelled prompt answers every question false.
class LinuxPrompt {
public:
    virtual ~LinuxPrompt() = default;
    // fraction: 0..1, or -1 when unknown.
    virtual void Step(std::string_view word, std::string_view text, double fraction) = 0;
    virtual bool ConfirmHostKey(std::string_view server, std::string_view fingerprint) = 0;
    virtual bool AskActivationPassword(bool choose, std::string_view refusal, SecretText& first,
                                       SecretText& second) = 0;
    virtual bool Cancelled() = 0;
    // which: 0 login, 1 login after this computer's key was refused, 2 sudo.
    virtual bool AskPassword(std::string_view server, std::int32_t which, SecretText& answer) = 0;
};

}  // namespace nv
