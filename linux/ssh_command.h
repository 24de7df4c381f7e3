// Command lines of Windows' own OpenSSH client programs. Every run carries
// options that make it independent of the user's own ssh setup (no
// configuration file, no agent, no global known-hosts file, no forwarding);
// this file spells those options, quotes each argument so the child's
// command-line splitting gives it back unchanged, quotes remote words for the
// server's shell, and checks the server fields the user typed. Nothing here
// starts a process or touches a file.
#pragma once

#include "foundation/text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// A program to start and its arguments, each handed to the child as one
// argument.
struct SshCommand {
    std::wstring program;
    std::vector<std::wstring> arguments;
};

// What one ssh or scp run needs to reach and log in to one server.
struct SshConnection {
    std::string host;  // as the user typed it: host name, IPv4 or IPv6 address
    std::int32_t port = 22;
    std::string user;
    std::wstring keyFile;                // this computer's private key; key mode only
    std::wstring knownHosts;             // the program's own known-hosts file
    std::string hostKeyType;             // the only host key type to accept; empty: any
    std::int32_t loginMode = 0;          // 0 password, 1 this computer's key
    bool askpass = false;                // a secret is given, ssh may ask for it
    const SecretText* secret = nullptr;  // passphrase or password, borrowed
};

inline constexpr std::int32_t kSshLoginPassword = 0;
inline constexpr std::int32_t kSshLoginKey = 1;

// The path of the named program in the system's OpenSSH folder; empty when
// Windows gives no Windows folder. Windows build only.
std::wstring SshProgramPath(std::wstring_view name);

// Appends the host-key and login options of the connection. Windows build only.
void AddConnectionOptions(SshCommand& command, const SshConnection& connection);

// The ssh.exe command of one server session: the host stands alone after
// "--", so it can never be read as an option. Windows build only.
SshCommand MakeSessionCommand(const SshConnection& connection, std::string_view remoteCommand);

// The scp.exe command that copies one local file to the remote path (relative
// to the login user's home folder). Windows build only.
SshCommand MakeScpCommand(const SshConnection& connection, std::wstring_view localFile,
                          std::string_view remotePath);

// The path spelled as an ssh option value: backslashes become slashes, "%"
// becomes "%%" (ssh expands "%" tokens in file names), and a path with a blank,
// a quote or "=" is wrapped in double quotes (a double quote inside escaped) so
// ssh's own splitting, old and new, reads it back as one value.
std::wstring SshPathValue(std::wstring_view path);

// Whether the path holds what OpenSSH 8.4 and later expand in a file name ("%"
// tokens, "${" variables) and older versions, such as the 8.1 many Windows
// computers ship, read as written: no spelling of it names the same file for
// both.
bool SshExpandsInPath(std::wstring_view path);

// The path in a form every ssh version reads alike: the path itself when
// SshExpandsInPath is false, else its short form (the 8.3 names of the part that
// exists, the rest as it is) when that holds neither "%" nor "${"; empty when
// there is no such form. Windows build only.
std::wstring SshFilePath(std::wstring_view path);

// The option value of a file the program hands to ssh: SshPathValue of
// SshFilePath's form, or of the path itself when it has none (read right from
// OpenSSH 8.4 on). Windows build only.
std::wstring SshFileValue(std::wstring_view path);

// Appends "-o" and the option text as two arguments.
void AddSshOption(SshCommand& command, std::wstring_view option);

// Appends "-F none" and the options every ssh and scp run carries.
void AddCommonSshOptions(SshCommand& command);

// The value of HostKeyAlgorithms= for a remembered key type: "ssh-rsa" names
// the key, not the signature, so it is offered as its SHA-2 signatures.
std::string HostKeyAlgorithmsValue(std::string_view hostKeyType);

// The argument as it must stand in a Windows command line so that the C
// runtime and CommandLineToArgvW give it back unchanged.
std::wstring QuoteArgument(std::wstring_view argument);

// The quoted program path, then one blank and the quoted argument for each
// argument in order.
std::wstring BuildCommandLine(const SshCommand& command);

// The text as one single-quoted POSIX shell word (byte for byte).
std::string QuoteForShell(std::string_view text);

// Empty when host, port and user are all acceptable, else the user text of
// the first failure.
std::string CheckServerFields(std::string_view host, std::int32_t port, std::string_view user);

}  // namespace nv
