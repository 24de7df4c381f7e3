// session.bin: the sealed sign-in record, and the reading of the older, data-protected form.
#include <windows.h>
#include <wincrypt.h>

#include "account/session_file.h"

#include "account/json_body.h"
#include "config/account_config.h"
#include "foundation/device_key.h"
#include "foundation/http_rules.h"
#include "foundation/json.h"
#include "foundation/safe_file.h"
#include "foundation/sealed_blob.h"
#include "foundation/text.h"

namespace nv {

namespace {

// The plaintext of an older file, through the system's data protection for this user, or none.
std::optional<std::string> UnprotectOlderForm(const std::string& bytes) {
    // Data protection opens a blob only with the entropy it was protected with, so this value must
    // not change while older files are to be read.
    std::string_view entropy = BuildLegacySessionEntropy();
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    DATA_BLOB extra{static_cast<DWORD>(entropy.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
    DATA_BLOB out{};
    // The size is tested before the call because a DWORD cannot hold more than 0xFFFFFFFF; a
    // larger file would be passed with a shortened length. The flag makes the call fail instead of
    // showing a prompt.
    if (bytes.size() > 0xFFFFFFFFull ||
        !CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return std::nullopt;
    }
    std::string plaintext;
    plaintext.reserve(out.cbData < 32 ? 32 : out.cbData);  // a heap buffer, wiped by the caller
    plaintext.append(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The system's buffer holds the token too, so it is zeroed before it is freed.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plaintext;
}

}  // namespace

bool WriteSessionFile(const std::wstring& path, const SavedSession& session) {
    JsonBody body;
    body.AddText("email", session.email);
    body.AddText("refreshToken", session.refreshToken);
    std::string plaintext = body.Take();
    std::optional<SealedBlob> sealed = Seal(plaintext, kSessionContext);
    // Wiped before the result is looked at, so a failed sealing leaves no plain text either.
    WipeText(plaintext);
    // When sealing fails the write is skipped, and an existing file stays as it was.
    return sealed && WriteFileAtomically(path, *sealed);
}

std::optional<SavedSession> ReadSessionFile(const std::wstring& path) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes) || bytes.empty())
        return std::nullopt;
    const bool sealed = bytes.size() >= 7 && std::string_view(bytes).starts_with(kSealTag);
    std::optional<std::string> plaintext =
        sealed ? Unseal(bytes, kSessionContext) : UnprotectOlderForm(bytes);
    if (!plaintext)
        return std::nullopt;
    std::optional<Json> value = Json::Parse(*plaintext);
    // Comes before the check, so text that is not valid JSON is wiped as well.
    WipeText(*plaintext);
    if (!value)
        return std::nullopt;
    SavedSession session;
    if (value->IsObject()) {
        session.email = value->GetString("email");
        session.refreshToken = value->GetString("refreshToken");
    }
    // The values have been copied out by now; wiping here covers both the return without a token
    // and the normal one.
    WipeJson(*value);
    if (session.refreshToken.empty())
        return std::nullopt;
    // Runs only once a token is known to exist, so an older file without one is not replaced. The
    // result is not needed: if the write fails, the session is still returned and the next read
    // tries again.
    if (!sealed)
        WriteSessionFile(path, session);
    return session;
}

}  // namespace nv
