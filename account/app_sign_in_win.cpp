// The app sign-in request, the app keys and the sealed sign-in files.
#include <windows.h>

#include <cstdio>

#include "account/app_sign_in.h"
#include "account/json_body.h"
#include "account/texts.h"
#include "foundation/device_key.h"
#include "foundation/file_rules.h"
#include "foundation/http_rules.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"

namespace nv {

namespace {

// Carries out the sign-in of one app and keeps its result on disk. The main function checks its
// input, gets the app's key, has the installer's key sign a proof, sends the request and saves the
// tokens as a sealed file; a failing step ends the call with a result of its own. Signing out
// walks the same file paths and deletes them. Both sides build the path with the same function, so
// a change there moves saving and deleting together.
std::string SystemUtcText() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    char text[32];
    // Fixed widths give texts such as "2024-01-05T09:07:03Z", 20 characters plus the closing zero,
    // well inside the 32 bytes. GetSystemTime gives UTC, hence the "Z".
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond);
    return text;
}

}  // namespace

std::wstring MakeAppSignInPath(const Locations& locations, std::string_view code) {
    return locations.local + L"\\apps\\" + Utf8ToWide(code) + L".signin";
}

std::string SerializeAppSignIn(const AppSignInFile& file) {
    JsonBody body;
    // The keys and their order are the file's format; the wide key fields are turned into UTF-8
    // because the JSON text is UTF-8.
    body.AddNumber("version", file.version);
    body.AddText("product", file.product);
    body.AddText("accessToken", file.accessToken);
    body.AddText("refreshToken", file.refreshToken);
    body.AddText("accessExpiresUtc", file.accessExpiresUtc);
    body.AddText("userName", file.userName);
    body.AddText("displayName", file.displayName);
    body.AddText("workstationId", file.workstationId);
    body.AddText("keyName", WideToUtf8(file.keyName));
    body.AddText("keyProvider", WideToUtf8(file.keyProvider));
    body.AddText("apiBaseUrl", file.apiBaseUrl);
    body.AddText("whitelabel", file.whitelabel);
    body.AddText("signedInUtc", file.signedInUtc);
    return body.Take();
}

bool SaveAppSignIn(const std::wstring& path, AppSignInFile& file) {
    std::string text = SerializeAppSignIn(file);
    // The second argument differs by app, for example "Norvale.AppSignIn.pellaro", so file.product
    // must be set before saving.
    std::optional<SealedBlob> blob = Seal(text, "Norvale.AppSignIn." + file.product);
    // The plain text holds both tokens, so it is wiped before the result of sealing is looked at;
    // a failed seal must not leave it behind.
    WipeText(text);
    if (!blob)
        return false;
    StrictScope strict;
    // The folder part is made first, as "apps" may not exist yet. A path without a backslash names
    // no folder and is refused.
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos || !SafeMakeFolders(path.substr(0, slash)))
        return false;
    return WriteFileAtomically(path, *blob);
}

AppSignInResult SignAppIn(const Auth& auth, std::string& accessToken, const std::string& code,
                          const Locations& locations, const AppSignInOptions& options,
                          const RenewalFunction& renew) {
    // The three checks on the input come before the key step, so a call that cannot succeed makes
    // no persisted key.
    if (!IsAppCode(code))
        return MakeAppSignInResult(AppSignInStatus::NotAnApp, code, texts::kAppNotAnApp, "not_an_app");
    if (accessToken.empty())
        return MakeAppSignInResult(AppSignInStatus::SignInAgain, code, texts::kAppSignInAgain, "");
    if (options.workstationId.empty())
        return MakeAppSignInResult(AppSignInStatus::NoWorkstationId, code, texts::kAppNoWorkstationId, "");
    // The key name depends on the code alone by default, such as "Norvale.App.pellaro", so a later
    // sign-in of the same app asks for the same key.
    const std::wstring keyName =
        options.keyNameFor ? options.keyNameFor(code) : L"Norvale.App." + Utf8ToWide(code);
    std::optional<AppKeyMade> key = options.makeKey ? options.makeKey(keyName) : CngAppKeys()(keyName);
    if (!key || key->publicKey.empty())
        return MakeAppSignInResult(AppSignInStatus::KeyNotMade, code, texts::kAppKeyNotMade, "");
    // Gives "Pellaro on DESK-1" with the host name "DESK-1", and "Pellaro" without one.
    std::string deviceName = GetAppDisplayName(code);
    if (!options.hostName.empty())
        deviceName += " on " + options.hostName;
    // The proof is made from the same code, key, device name and workstation id that go into the
    // body below. Changing one of them between the two steps would send values that the proof does
    // not cover.
    std::optional<AppProof> proof =
        MakeAppProof(auth, code, key->publicKey, deviceName, options.workstationId);
    if (!proof) {
        LogLine("app sign-in " + code + ": the installer's device key could not sign it; nothing was sent");
        return MakeAppSignInResult(AppSignInStatus::Failed, code, texts::kInstallerKeyFailed,
                                   "installer_key");
    }
    const std::string body = MakeAppSignInBody(code, key->publicKey, deviceName, options.workstationId,
                                               proof->installerProof, proof->proofTime);
    HttpAnswer answer = SendAuthorizedCall(auth, accessToken, renew, "/api/installer/apps/signin", body);
    if (answer.status < 200 || answer.status > 299)
        return MapAppSignInRefusal(auth, answer, code);
    AppSignInFile file;
    const bool good = ReadAppSignInAnswer(answer.body, code, file);
    // The raw answer still holds the tokens as text, so it is wiped before the early return for an
    // answer that is not taken.
    WipeText(answer.body);
    if (!good) {
        LogLine("app sign-in " + code + ": an answer this build does not take");
        return MakeAppSignInResult(AppSignInStatus::Failed, code, texts::kAppNotTaken, "answer");
    }
    // The answer filled only the API's fields; those known on this computer are added here, before
    // the file is serialized.
    file.workstationId = options.workstationId;
    file.keyName = keyName;
    file.keyProvider = key->provider;
    file.apiBaseUrl = auth.baseUrl;
    file.whitelabel = auth.whitelabel;
    file.signedInUtc = options.nowText ? options.nowText() : SystemUtcText();
    const bool saved = SaveAppSignIn(MakeAppSignInPath(locations, code), file);
    // The tokens are no longer needed once saving has been tried, and are wiped on success and
    // failure alike.
    WipeText(file.accessToken);
    WipeText(file.refreshToken);
    if (saved)
        return MakeAppSignInResult(AppSignInStatus::SignedIn, code, texts::kAppSignedIn, "");
    std::string refusal = LastRefusalText();
    // The refusal's own words, when there are any, follow the general sentence and are also
    // returned as the reason.
    std::string message = texts::kAppNotSaved;
    if (!refusal.empty())
        message += " " + refusal;
    return MakeAppSignInResult(AppSignInStatus::NotSaved, code, message, refusal);
}

bool ForgetAppSignIns(const Locations& locations, std::string* error) {
    StrictScope strict;
    bool allGone = true;
    // These codes repeat the app table. An app added there must be added here too, or its file
    // would outlive the sign-out.
    for (const char* code : {"brenvik.arena", "pellaro", "ostrenn.fleet"}) {
        const std::wstring path = MakeAppSignInPath(locations, code);
        for (const std::wstring& target : {path, path + L".new"}) {
            if (SafeDeleteFile(target))
                continue;
            // Read directly after the failed delete, since a later system call could overwrite the
            // error code.
            const DWORD failure = GetLastError();
            // A file or folder that is not there counts as deleted, so signing out succeeds for
            // apps that were never signed in.
            if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND)
                continue;
            // Only an empty text is filled, so the first failure's words stay. The loop goes on
            // regardless, to delete as many files as it can.
            if (error && error->empty()) {
                std::string refusal = LastRefusalText();
                *error = refusal.empty()
                             ? "The sign-in of " + GetAppDisplayName(code) + " could not be deleted."
                             : refusal;
            }
            allGone = false;
        }
    }
    return allGone;
}

AppKeyMaker CngAppKeys() {
    // The lambda captures nothing and opens the key by name at each call, so the maker can be
    // stored and called later.
    return [](const std::wstring& keyName) -> std::optional<AppKeyMade> {
        DeviceKey key(keyName);
        std::optional<std::string> publicKey = key.PublicKeyBase64();
        if (!publicKey)
            return std::nullopt;
        AppKeyMade made;
        made.publicKey = std::move(*publicKey);
        // Only the storage word "tpm" gives the platform provider's name; another value gives the
        // software provider's. The name is saved in the sign-in file beside the key's name.
        made.provider = key.storage == "tpm" ? L"Microsoft Platform Crypto Provider"
                                             : L"Microsoft Software Key Storage Provider";
        return made;
    };
}

}  // namespace nv
