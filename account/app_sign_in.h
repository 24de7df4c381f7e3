// Signing the maker's desktop apps in on this computer: for one app a persisted key of its own is
// made (or reopened), its public key goes to the API with a proof by the device key, and the app's
// tokens that the API answers are written into a sealed sign-in file that the app reads at its
// start. Signing out of the installer deletes every such file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth.h"
#include "account/installer_call.h"
#include "foundation/http.h"
#include "foundation/locations.h"

namespace nv {

enum class AppSignInStatus : std::int32_t {
    SignedIn = 0,
    NotAnApp = 1,
    OtherComputer = 2,
    KeyRefused = 3,
    ProofRefused = 4,
    SignInAgain = 5,
    NotOffered = 6,
    Failed = 7,
    Unreachable = 8,
    KeyNotMade = 9,
    NoWorkstationId = 10,
    NotSaved = 11,
};

struct AppSignInResult {
    AppSignInStatus status = AppSignInStatus::Failed;
    std::string product;  // the app code asked for
    std::string reason;   // a short machine word or detail; may be empty
    std::string message;  // the user text, the app's display name filled in

    AppSignInResult() = default;
    AppSignInResult(AppSignInResult&&) = default;
    AppSignInResult& operator=(AppSignInResult&&) = default;
    AppSignInResult(const AppSignInResult&) = delete;
    AppSignInResult& operator=(const AppSignInResult&) = delete;
};

struct AppKeyMade {
    std::string publicKey;  // Base64 of the 91-byte SubjectPublicKeyInfo
    std::wstring provider;  // the key storage provider that holds it
};

using AppKeyMaker = std::function<std::optional<AppKeyMade>(const std::wstring& keyName)>;

struct AppSignInOptions {
    AppKeyMaker makeKey;                                         // empty: CngAppKeys()
    std::function<std::wstring(const std::string&)> keyNameFor;  // empty: "Norvale.App." + code
    std::string workstationId;                                   // required
    std::string hostName;                                        // empty: the display name alone
    std::function<std::string()> nowText;                        // empty: the system's UTC time
};

struct AppSignInFile {
    std::int32_t version = 1;
    std::string product;
    std::string accessToken;
    std::string refreshToken;
    std::string accessExpiresUtc;
    std::string userName;
    std::string displayName;
    std::string workstationId;
    std::wstring keyName;
    std::wstring keyProvider;
    std::string apiBaseUrl;
    std::string whitelabel;
    std::string signedInUtc;
};

// One of "brenvik.arena", "pellaro", "ostrenn.fleet", byte for byte.
bool IsAppCode(std::string_view code);
// The app's display name, else the code itself.
std::string GetAppDisplayName(std::string_view code);
// local + "\apps\" + code + ".signin".
std::wstring MakeAppSignInPath(const Locations& locations, std::string_view code);
AppSignInResult MakeAppSignInResult(AppSignInStatus status, std::string_view code,
                                    std::string_view messageTemplate, std::string reason);
std::string MakeAppSignInBody(std::string_view code, std::string_view appPublicKey,
                              std::string_view deviceName, std::string_view workstationId,
                              std::string_view proof, std::int64_t proofSeconds);
std::string SerializeAppSignIn(const AppSignInFile& file);
// The result of an answer that is not 2xx, or of no answer; logs the status.
AppSignInResult MapAppSignInRefusal(const Auth& auth, const HttpAnswer& answer, std::string_view code);
// Reads a 2xx answer into the file's API fields; false (nothing kept) unless it is an object whose
// "product" is the code and whose two tokens are not empty.
bool ReadAppSignInAnswer(std::string_view body, std::string_view code, AppSignInFile& file);

bool SaveAppSignIn(const std::wstring& path, AppSignInFile& file);
AppSignInResult SignAppIn(const Auth& auth, std::string& accessToken, const std::string& code,
                          const Locations& locations, const AppSignInOptions& options,
                          const RenewalFunction& renew);
// Deletes every app's sign-in file (and its ".new"); true when none is left. The first failure's
// text goes to `error` when given.
bool ForgetAppSignIns(const Locations& locations, std::string* error = nullptr);
// The persisted ECDSA P-256 key of an app, in the platform provider when it can hold it.
AppKeyMaker CngAppKeys();

}  // namespace nv
