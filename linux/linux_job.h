// One job against one of the user's Linux servers, as the window hands it to the Linux job thread,
// what the job gives back, and the prompt through which the job reports progress and asks the
// user. The job thread reads the job and never changes it; it never touches the window either:
// every question goes through the prompt, which the application implements.
#pragma once

#include "account/core_sign_in.h"
#include "corelink/core_statement.h"
#include "corelink/frames.h"
#include "corelink/registration.h"
#include "foundation/floors.h"
#include "foundation/locations.h"
#include "foundation/product.h"
#include "foundation/release.h"
#include "foundation/text.h"
#include "linux/known_hosts.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nv {

struct OwnSshKey;

// What to do on the server (the verbs: check then install, activate, status, uninstall, door).
enum class LinuxJobKind : std::int32_t { Install = 0, Activate = 1, Status = 2, Uninstall = 3, Door = 4 };

// The statement signer the runner hands to the job's registration function: one-use code in,
// the core's signed statement (or why not) out.
using ServerStatementSigner = std::function<StatementResult(const std::string& code)>;

struct LinuxJob {
    LinuxJobKind kind = LinuxJobKind::Install;
    std::string host;
    std::int32_t port = 22;  // -1 when the form's field held anything but 1 to 5 digits
    std::string user;
    std::wstring identityFile;                    // never used: a connection's key is this computer's or none
    const SecretText* password = nullptr;         // borrowed; the typed login password (empty counts as none)
    const OwnSshKey* ownKey = nullptr;            // borrowed; this computer's key when whole
    bool useOwnKey = false;                       // log in with ownKey instead of a password
    HostKey pinnedHostKey;                        // the key remembered for this server
    std::wstring knownHostsPath;                  // the program's own known-hosts file
    std::wstring askpassProgram;                  // the program ssh starts to read a secret
    Product product;                              // the Linux core release to install
    Locations locations;                          // the downloads folder lies under its installer folder
    bool allowHttp = false;                       // passed to the package download
    const ReleaseKeyList* releaseKeys = nullptr;  // null: the built-in keys
    FloorLocations floorLocations;
    std::string installedVersion;  // the core version state.json records for this server
    // The core's workstation id the server's entry holds: the installer records one only when it
    // registers the core. An uninstall takes this id, and no other the server names, off the account.
    std::string recordedWorkstationId;
    bool olderChosen = false;  // the user chose `product` as an older version on purpose
    std::string coreName;
    bool setDoor = false;
    CoreDoor door;
    bool purge = false;  // an uninstall also removes the core's keys, sign-ins and data
    // The user chose to let this server's login user run the installer's script as root without a
    // password from now on (a sudo rule). Never set unless asked for: the rule grants root.
    bool keepSudoRule = false;
    std::function<RegistrationResult(const ServerStatementSigner& signer)> registration;
    std::function<UnregistrationResult(const std::string& workstationId)> unregistration;
    std::function<CoreSignInResult(const std::string& workstationId)> signIn;
    CoreWaitOptions signInWait;
};

struct LinuxOutcome {
    bool ok = false;
    std::string text;  // one sentence or several joined by single blanks
    HostKey hostKey;   // the key the server offered in this job
    bool hostKeyNew = false;
    bool hostKeyChecked = false;  // the offered key was trusted: only then is the entry updated
    std::string status;           // word of the last "status" line
    std::string protection;
    std::string activation;
    std::string nameWord;
    std::string nameText;
    std::string doorWord;
    std::string doorText;
    std::string reason;  // why the core's chip refuses its keys
    bool uploaded = false;
    bool removed = false;
    bool registrationTried = false;
    RegistrationResult registration;
    bool signInTried = false;
    CoreSignInResult signIn;
    bool unregistrationTried = false;
    UnregistrationResult unregistration;
    std::string keyWord;  // about this computer's key: added, present, removed, absent, failed
    std::string keyText;
    std::string keyFingerprint;
    bool keyWorked = false;
    bool keyRefused = false;
    std::string ruleWord;  // about the sudo rule: set, removed, absent, failed
    std::string ruleText;
    bool viaSudoRule = false;
    std::vector<std::pair<std::string, std::string>> facts;  // every "fact" line, in order
    std::vector<std::string> log;                            // lines for the installer's log, in order

    // The value of the first fact with exactly that name, or empty.
    std::string Fact(std::string_view name) const {
        for (const auto& [factName, value] : facts) {
            if (factName == name)
                return value;
        }
        return {};
    }
};

// Ends a job with a failure: ok false and the text replaced; everything gathered so far stays.
// Hands back a copy of the whole outcome.
LinuxOutcome FailOutcome(LinuxOutcome& outcome, std::string text);

// How the job talks to the user. The questions block the job thread until the user answers; Step
// and Cancelled never block. A cancelled prompt answers every question false at once. An
// implementation must be safe to call from the job thread while the window thread answers.
class LinuxPrompt {
public:
    virtual ~LinuxPrompt() = default;
    // word: the stage; fraction 0..1, or -1 when unknown.
    virtual void Step(std::string_view word, std::string_view text, double fraction) = 0;
    virtual bool ConfirmHostKey(std::string_view server, std::string_view fingerprint) = 0;
    // choose: a new password typed twice (second gets the repeat).
    virtual bool AskActivationPassword(bool choose, std::string_view refusal, SecretText& first,
                                       SecretText& second) = 0;
    virtual bool Cancelled() = 0;
    // which: 0 login, 1 login after this computer's key was refused, 2 sudo. True only with a
    // non-empty answer.
    virtual bool AskPassword(std::string_view server, std::int32_t which, SecretText& answer) = 0;
};

}  // namespace nv
