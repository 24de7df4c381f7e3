/*
 * Holds three kinds of quoting that must not be mixed: one for ssh's reading of option values, one
 * for the Windows splitting of a command line, one for the server's shell. Arguments stay separate
 * and unquoted in SshCommand until BuildCommandLine joins them, so a path is first spelled for ssh
 * and then quoted again as a whole argument. The functions share no state and work only on what
 * they are given.
 */
#include "linux/ssh_command.h"

#include <cstddef>

#include "foundation/encoding.h"

namespace nv {

namespace {

// Independent of the locale, unlike isalnum: bytes from 0x80 up are refused, and with them every
// non-ASCII letter in UTF-8.
bool AsciiLetterOrDigit(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool HostBytesAllowed(std::string_view host) {
    const bool ipv6 = host.find(':') != std::string_view::npos;
    for (const char ch : host) {
        const auto c = static_cast<unsigned char>(ch);
        const bool ok = ipv6 ? (HexDigitValue(c) >= 0 || c == ':' || c == '.')
                             : (AsciiLetterOrDigit(c) || c == '-' || c == '.');
        if (!ok)
            return false;
    }
    return true;
}

bool UserBytesAllowed(std::string_view user) {
    for (const char ch : user) {
        const auto c = static_cast<unsigned char>(ch);
        if (!AsciiLetterOrDigit(c) && c != '.' && c != '-' && c != '_')
            return false;
    }
    return true;
}

}  // namespace

std::wstring SshPathValue(std::wstring_view path) {
    // ssh reads an option's value with quotes and backslashes of its own, and expands "%" tokens in
    // the file names it takes: each "%" is written "%%", and a value with a blank, a quote or "=" in
    // it stands in double quotes (OpenSSH 8.1 cuts an unquoted value at "="), a double quote inside
    // escaped with a backslash.
    std::wstring value;
    value.reserve(path.size() + 2);
    bool quoted = false;
    for (wchar_t c : path) {
        // Done before the escaping below, so the only backslashes in the result are those placed
        // in front of a double quote.
        if (c == L'\\')
            c = L'/';
        if (c == L' ' || c == L'\'' || c == L'"' || c == L'=')
            quoted = true;
        if (c == L'%')
            value += L"%%";
        else if (c == L'"')
            value += L"\\\"";
        else
            value += c;
    }
    // The outer quotes come last, once the whole path has been seen: C:\a b\50% becomes "C:/a
    // b/50%%" with its quotes.
    return quoted ? L"\"" + value + L"\"" : value;
}

bool SshExpandsInPath(std::wstring_view path) {
    return path.find(L'%') != std::wstring_view::npos || path.find(L"${") != std::wstring_view::npos;
}

void AddSshOption(SshCommand& command, std::wstring_view option) {
    command.arguments.emplace_back(L"-o");
    command.arguments.emplace_back(option);
}

void AddCommonSshOptions(SshCommand& command) {
    // An interval of 15 seconds and a count of 4 let ssh give up on a silent server after about a
    // minute.
    static constexpr const wchar_t* kOptions[] = {
        L"CheckHostIP=no",         L"UpdateHostKeys=no",         L"ConnectTimeout=15",
        L"ServerAliveInterval=15", L"ServerAliveCountMax=4",     L"ForwardAgent=no",
        L"ForwardX11=no",          L"ClearAllForwardings=yes",   L"IdentityAgent=none",
        L"LogLevel=ERROR",         L"GlobalKnownHostsFile=none",
    };
    command.arguments.emplace_back(L"-F");
    command.arguments.emplace_back(L"none");
    // ssh keeps the first value it obtains for most options, so one added here is not overridden
    // by a later "-o" of the same name.
    for (const wchar_t* option : kOptions)
        AddSshOption(command, option);
}

std::string HostKeyAlgorithmsValue(std::string_view hostKeyType) {
    if (hostKeyType == "ssh-rsa")
        return "rsa-sha2-512,rsa-sha2-256";
    return std::string(hostKeyType);
}

std::wstring QuoteArgument(std::wstring_view argument) {
    // An empty argument has to be quoted too, or it would vanish from the command line and shift
    // those after it.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring quoted = L"\"";
    std::size_t i = 0;
    while (i < argument.size()) {
        // What a run of backslashes means depends on the character after it, so the run is counted
        // before it is written.
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == argument.size()) {
            // The closing quote follows: each backslash must be doubled so none escapes it.
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (argument[i] == L'"') {
            // Two for each backslash, plus one to escape the quote: a\"b has one before its quote
            // and gets 1 * 2 + 1 = 3.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted.push_back(argument[i]);
        ++i;
    }
    quoted.push_back(L'"');
    return quoted;
}

std::wstring BuildCommandLine(const SshCommand& command) {
    std::wstring line = QuoteArgument(command.program);
    for (const std::wstring& argument : command.arguments) {
        line.push_back(L' ');
        line += QuoteArgument(argument);
    }
    return line;
}

std::string QuoteForShell(std::string_view text) {
    std::string word = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote
        // added, and the word reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            word += "'\\''";
        else
            word.push_back(c);
    }
    word.push_back('\'');
    return word;
}

std::string CheckServerFields(std::string_view host, std::int32_t port, std::string_view user) {
    if (host.empty())
        return "Type the server's address (its IP address or name).";
    // front() is valid only because the empty host has already returned. A leading dash is refused
    // since ssh could take it for an option.
    if (host.size() > 253 || host.front() == '-' || host.front() == '.' || !HostBytesAllowed(host))
        return "The address is an IP address or a host name: letters, digits, dots and dashes, nothing else.";
    if (port < 1 || port > 65535)
        return "The ssh port is a number from 1 to 65535 (22 unless the server says otherwise).";
    if (user.empty())
        return "Type the user name you log in to the server with (root, or a user that may use sudo).";
    if (user.size() > 64 || user.front() == '-' || !UserBytesAllowed(user))
        return "The user name is letters, digits, dots, dashes and underscores (the name you log in to the "
               "server with).";
    return {};
}

}  // namespace nv
