/*
 * Builds the program path and the argument list for one run of ssh.exe or scp.exe. Both commands
 * are put together in the same order: a first switch, the common options, the connection's own
 * options, then the port and what follows "--". File paths inside options first take a form that
 * ssh does not expand, where Windows can give one.
 */
#include <windows.h>

#include "linux/ssh_command.h"

#include "foundation/text.h"

#include <string>

namespace nv {

namespace {

// Joins both parts into one argument: "IdentityFile=" and "C:/k" become "IdentityFile=C:/k".
void AddSshOption(SshCommand& command, std::wstring_view name, std::wstring_view value) {
    std::wstring option(name);
    option += value;
    AddSshOption(command, option);
}

}  // namespace

std::wstring SshProgramPath(std::wstring_view name) {
    wchar_t folder[260] = {};
    const UINT length = GetSystemWindowsDirectoryW(folder, 260);
    // A result of 260 or more is the size Windows would need, with the buffer not filled; that and
    // a failure both give an empty path.
    if (length == 0 || length >= 260)
        return {};
    std::wstring path(folder, length);
    path += L"\\System32\\OpenSSH\\";
    path += name;
    return path;
}

std::wstring SshFilePath(std::wstring_view path) {
    if (!SshExpandsInPath(path))
        return std::wstring(path);
    // The longest part of the path that exists takes its short name; what follows (a file ssh is
    // still to write) stays as it is.
    std::wstring head(path);
    // At each turn `head` followed by `tail` spells the whole path again.
    std::wstring tail;
    for (;;) {
        // Asked without a buffer, Windows gives the size with the closing null, or 0 when `head`
        // does not exist.
        const DWORD needed = GetShortPathNameW(head.c_str(), nullptr, 0);
        if (needed > 0) {
            std::wstring shortForm(needed, L'\0');
            const DWORD length = GetShortPathNameW(head.c_str(), shortForm.data(), needed);
            // Success gives the length without the null, so it is below `needed`; a name that grew
            // between the two calls fails this test.
            if (length > 0 && length < needed) {
                shortForm.resize(length);
                shortForm += tail;
                // The tail is never shortened, so it can still hold something ssh expands; empty
                // means there is no common form.
                return SshExpandsInPath(shortForm) ? std::wstring() : shortForm;
            }
        }
        const std::size_t slash = head.find_last_of(L"\\/");
        if (slash == std::wstring::npos || slash < 3)
            return {};
        // "C:\O'Brien 50%\scan.tmp" splits at 14: the tail gets "\scan.tmp", and the folder is
        // tried next.
        tail.insert(0, head, slash);
        head.resize(slash);
    }
}

std::wstring SshFileValue(std::wstring_view path) {
    const std::wstring plain = SshFilePath(path);
    // `plain` is a named local because the view must stay valid during the call.
    return SshPathValue(plain.empty() ? path : std::wstring_view(plain));
}

void AddConnectionOptions(SshCommand& command, const SshConnection& connection) {
    AddSshOption(command, L"StrictHostKeyChecking=yes");
    AddSshOption(command, L"UserKnownHostsFile=", SshFileValue(connection.knownHosts));
    // Without this the server could present a key of another type than the remembered one, and the
    // check would fail.
    if (!connection.hostKeyType.empty())
        AddSshOption(command, L"HostKeyAlgorithms=",
                     Utf8ToWide(HostKeyAlgorithmsValue(connection.hostKeyType)));
    // With BatchMode=yes ssh fails where it would otherwise wait for an answer nobody gives.
    AddSshOption(command, connection.askpass ? L"BatchMode=no" : L"BatchMode=yes");
    if (connection.loginMode == kSshLoginKey) {
        // As an option, not "-i": ssh expands "%" tokens in the key file's name but looks for the
        // file named by "-i" as it is written, so a path with "%" in it can only go this way.
        AddSshOption(command, L"IdentityFile=", SshFileValue(connection.keyFile));
        // Keeps ssh from offering the agent's other keys, which could use up the server's allowed
        // attempts.
        AddSshOption(command, L"IdentitiesOnly=yes");
        AddSshOption(command, L"PreferredAuthentications=publickey");
        AddSshOption(command, L"PasswordAuthentication=no");
        AddSshOption(command, L"KbdInteractiveAuthentication=no");
        AddSshOption(command, L"NumberOfPasswordPrompts=1");
    } else {
        AddSshOption(command, L"PreferredAuthentications=password,keyboard-interactive");
        AddSshOption(command, L"PubkeyAuthentication=no");
        AddSshOption(command, L"NumberOfPasswordPrompts=1");
    }
}

SshCommand MakeSessionCommand(const SshConnection& connection, std::string_view remoteCommand) {
    SshCommand command{SshProgramPath(L"ssh.exe"), {L"-T"}};
    AddCommonSshOptions(command);
    AddConnectionOptions(command, connection);
    // After "--" a host that begins with "-" is not read as an option. The remote command stays
    // one argument.
    command.arguments.insert(command.arguments.end(),
                             {L"-p", std::to_wstring(connection.port), L"-l", Utf8ToWide(connection.user),
                              L"--", Utf8ToWide(connection.host), Utf8ToWide(remoteCommand)});
    return command;
}

SshCommand MakeScpCommand(const SshConnection& connection, std::wstring_view localFile,
                          std::string_view remotePath) {
    SshCommand command{SshProgramPath(L"scp.exe"), {L"-q"}};
    AddCommonSshOptions(command);
    AddConnectionOptions(command, connection);
    // scp reads "host:path", so an IPv6 address must be bracketed to keep its colons.
    const bool ipv6 = connection.host.find(':') != std::string::npos;
    const std::string target = connection.user + "@" +
                               (ipv6 ? "[" + connection.host + "]" : connection.host) + ":" +
                               std::string(remotePath);
    // scp takes the port with a capital "-P"; its "-p" keeps file times instead.
    command.arguments.insert(command.arguments.end(), {L"-P", std::to_wstring(connection.port), L"--",
                                                       std::wstring(localFile), Utf8ToWide(target)});
    return command;
}

}  // namespace nv
