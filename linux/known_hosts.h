// Host keys as ssh writes them in a known-hosts file, and the lines of the
// program's own known-hosts file. The program trusts a server's key on first
// use and pins it there; every later run is checked strictly against it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// One ssh host key. An empty type or an empty blob means no key.
struct HostKey {
    std::string type;  // as in a known-hosts line, e.g. "ssh-ed25519"
    std::string blob;  // standard Base64, exactly as the line holds it

    bool Empty() const { return type.empty() || blob.empty(); }
    bool operator==(const HostKey&) const = default;
};

// Standard Base64 without "=" padding (the form of ssh's SHA256 fingerprints).
std::string Base64Unpadded(std::span<const std::uint8_t> bytes);

// The bytes of a key blob, read as leniently as ssh writes them: any length,
// at most two final "=", left-over bits dropped. Nothing when a character is
// outside the alphabet, something follows an "=", or no byte results.
std::optional<std::vector<std::uint8_t>> DecodeKeyBlob(std::string_view blob);

// "SHA256:" and the unpadded Base64 of the SHA-256 digest of the decoded
// blob, as OpenSSH prints it; empty when the blob does not decode or the hash
// fails. Windows build only.
std::string FingerprintOfKeyBlob(const HostKey& key);

// The keys of known-hosts text in file order. Comment and marker lines, lines
// of fewer than three fields, unknown key types and blobs that do not decode
// are skipped. Host names are not matched.
std::vector<HostKey> ParseKnownHosts(std::string_view text);

// "host", or "[host]:port" for any port but 22.
std::string KnownHostsHostToken(std::string_view host, std::int32_t port);

// The host token, the type and the blob, joined by single blanks (no line feed).
std::string MakeKnownHostsLine(std::string_view host, std::int32_t port, const HostKey& key);

// The known-hosts text with every line of this server in the program's form
// removed and, when the key is not empty, its new line appended. ssh matches
// host names without regard to case, so a line of any spelling of the host
// counts as this server's: a forgotten server keeps no old key trusted. Other
// lines are kept (without a trailing carriage return); blank lines are dropped.
std::string RewriteKnownHosts(std::string_view text, std::string_view host, std::int32_t port,
                              const HostKey& key);

struct LinuxJob;
struct LinuxOutcome;
class LinuxPrompt;
struct SshCommand;

// --- The known-hosts file and the learning run (Windows build only). ---

// The whole file into `bytes`; false only when it cannot be opened (a missing file then).
bool ReadFileText(const std::wstring& path, std::string& bytes);

// Rewrites the program's known-hosts file with the server's lines replaced by the key's (an empty
// key only removes them); makes the folder when missing. True when the file was written; the file
// is only ever replaced whole.
bool RememberHostKey(const std::wstring& knownHostsPath, std::string_view host, std::int32_t port,
                     const HostKey& key);

// A new temporary known-hosts path for one learning run: the temporary folder,
// "nv-installer-hostkey-", the process id, "-", the performance counter and ".tmp".
std::wstring MakeHostKeyTempPath();

// The ssh.exe run that offers no authentication and writes the server's key into `tempPath`; a
// pinned type makes the server present a key of that type.
SshCommand MakeHostKeyScanCommand(std::string_view host, std::int32_t port, std::string_view user,
                                  const std::wstring& tempPath, std::string_view pinnedType);

// Learns the key the server presents now (into outcome.hostKey) and the login methods it offers.
// `error` is set when no key was learned. Blocks until ssh has ended, or until the prompt (when
// given) says the user cancelled: then ssh is ended and `error` is "Cancelled.".
void LearnHostKey(const LinuxJob& job, LinuxOutcome& outcome, std::string& error, std::string& methods,
                  LinuxPrompt* prompt = nullptr);

// The methods of ssh's "Permission denied (" line among the lines, or empty.
std::string OfferedLoginMethods(const std::vector<std::string>& lines);

}  // namespace nv
