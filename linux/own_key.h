// This computer's own ssh key for the user's Linux servers: an ed25519 pair made with Windows' own
// ssh-keygen, kept in a folder of this Windows user's alone, its private key encrypted with a random
// passphrase that is sealed with this computer's device key. A server session puts its public line
// into the server's authorized_keys, so later sessions need no password. Whenever the key cannot be
// had, the job goes on with the password and the reason is given as a text.
#pragma once

#include "foundation/locations.h"
#include "foundation/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// The key as a job uses it; whole only when all four members are set.
struct OwnSshKey {
    std::wstring keyFile;    // <local>\Installer\ssh\id_ed25519
    std::string publicLine;  // first line of id_ed25519.pub, without line end and trailing blanks
    std::string fingerprint;
    SecretText passphrase;

    bool Whole() const {
        return !keyFile.empty() && !publicLine.empty() && !fingerprint.empty() && !passphrase.Empty();
    }
};

// Results of LoadOrMakeOwnKey.
inline constexpr int kOwnKeyLoaded = 0;
inline constexpr int kOwnKeyMade = 1;
inline constexpr int kOwnKeyNoKeygen = 2;
inline constexpr int kOwnKeyLinkInTheWay = 3;
inline constexpr int kOwnKeyFailed = 4;

// --- Pure rules. ---

// The text up to its first line feed, carriage returns and blanks at its end taken off.
std::string FirstLineTrimmed(std::string_view text);
// The Base64 blob of an "ssh-ed25519 " line when it decodes, else empty.
std::string KeyBlobOfLine(std::string_view line);
// Whether the text holds an OpenSSH private key whose cipher is not "none".
bool IsEncryptedOpensshKey(std::string_view privateKeyText);
// ASCII letters, digits, ".", "_" and "-" stay, every other UTF-16 unit becomes "-"; at most 40;
// empty becomes "unknown".
std::string CleanCommentPart(std::wstring_view name);
// The user text about a link standing where a key file or folder belongs.
std::string LinkInTheWayText(std::string_view pathUtf8);
// The text shown when a server is forgotten while this computer's key stays on it, or empty.
std::string TellKeyStaysOnServer(std::string_view host, std::string_view user, std::string_view publicLine);

// --- This computer (Windows build only). ---

// Loads the kept key or makes a new one; see the result values. The key is filled for 0 and 1,
// the text for 2, 3 and 4.
int LoadOrMakeOwnKey(const Locations& locations, const std::wstring& askpassProgram, OwnSshKey& key,
                     std::string& text);
int MakeOwnKey(const std::wstring& keyFolder, const std::wstring& askpassProgram, OwnSshKey& key,
               std::string& text);
// The public line of the kept key, or empty.
std::string ReadOwnKeyLine(const Locations& locations);
std::string GetOwnKeyFingerprint(const Locations& locations);
std::string FingerprintOfLine(std::string_view line);
// ssh-keygen's exit code, or -1 when it did not start or end in time.
int RunSshKeygen(const std::vector<std::wstring>& arguments, const SecretText* secret, int copies,
                 const std::wstring& askpassProgram, std::vector<std::string>& outputLines,
                 std::string* startFailure);
std::optional<std::string> SealOwnKeySecret(const SecretText& passphrase, std::string_view fingerprint);
bool UnsealOwnKeySecret(std::string_view sealed, std::string_view fingerprint, SecretText& passphrase);
bool WriteOwnerOnlyFile(const std::wstring& path, const std::string& bytes);
// 0 missing, 1 read, 2 refused (a link, a folder, or a failed read).
int ReadKeptFile(const std::wstring& path, std::string& bytes);
std::string KeyComment();

}  // namespace nv
