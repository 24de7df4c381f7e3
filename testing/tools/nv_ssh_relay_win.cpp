// Stands in for Windows' own ssh.exe, scp.exe and ssh-keygen.exe in the test prefix (copied there
// under those names): Wine cannot start the Linux OpenSSH tools with pipes, so this program hands its
// arguments, standard input, output, error and exit code over a loopback socket to the relay of
// testing/ssh_relay, which runs the real tools against a real sshd. Windows paths in the arguments
// become the prefix's Linux paths. When a tool asks for a secret, the relay sends the prompt back and
// this program runs the askpass program its environment names, as the real ssh would, with the
// inherited askpass pipe.
//
// With NV_SSH_RELAY_REPLAY naming a transcript file it plays that instead, for what a real server
// cannot show on demand. One step per line: "out TEXT", "err TEXT" (a line each), "raw N C" (N bytes
// of the character C on standard output, no line feed), "sleep MS", "close" (ends standard output
// and error; the program goes on), "hang", "exit N".
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Utf8(const std::wstring& w) {
    if (w.empty())
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring Environment(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0)
        return {};
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), n));
    return value;
}

void WriteTo(DWORD which, const std::string& bytes) {
    DWORD written = 0;
    HANDLE h = GetStdHandle(which);
    for (std::size_t at = 0; at < bytes.size(); at += written) {
        if (!WriteFile(h, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &written, nullptr) ||
            written == 0)
            return;
    }
}

// The prefix's Linux path of a Windows path, through Wine's own converter.
std::string UnixPath(const std::wstring& path) {
    using Convert = char*(__cdecl*)(const wchar_t*);
    static const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr)
        return Utf8(path);
    char* unix = convert(path.c_str());
    if (unix == nullptr)
        return Utf8(path);
    std::string result(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

bool IsDrivePath(const std::wstring& s, std::size_t at) {
    return s.size() >= at + 3 && iswalpha(s[at]) && s[at + 1] == L':' &&
           (s[at + 2] == L'\\' || s[at + 2] == L'/');
}

// An ssh option's value as ssh splits it: one word, quotes and backslash escapes taken off; false
// when it is not one word (ssh would refuse it, or read more than one).
bool ReadSshWord(const std::wstring& text, std::wstring& word) {
    word.clear();
    wchar_t quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\\' && i + 1 < text.size() &&
            (text[i + 1] == L'\'' || text[i + 1] == L'"' || text[i + 1] == L'\\' ||
             (quote == 0 && text[i + 1] == L' '))) {
            word += text[++i];
        } else if (quote == 0 && (c == L' ' || c == L'\t')) {
            return false;
        } else if (quote == 0 && (c == L'"' || c == L'\'')) {
            quote = c;
        } else if (quote != 0 && c == quote) {
            quote = 0;
        } else {
            word += c;
        }
    }
    return quote == 0;
}

// The file name ssh makes of a word in which every "%" is doubled; false when a "%" stands alone
// (a token ssh expands, which the relay leaves to the real ssh to judge).
bool PercentsUndoubled(const std::wstring& word, std::wstring& name) {
    name.clear();
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == L'%') {
            if (i + 1 >= word.size() || word[i + 1] != L'%')
                return false;
            ++i;
        }
        name += word[i];
    }
    return true;
}

// A Linux path spelled for ssh the way the program spells a Windows one.
std::string SshSpelled(const std::string& path) {
    std::string value;
    bool quoted = false;
    for (const char c : path) {
        quoted = quoted || c == ' ' || c == '\'' || c == '"';
        if (c == '%')
            value += "%%";
        else if (c == '"' || c == '\\')
            value += std::string("\\") + c;
        else
            value += c;
    }
    return quoted ? "\"" + value + "\"" : value;
}

// A drive path becomes a Linux path; so does a drive path in the value of "Name=...", read as ssh
// reads it and spelled again. A value ssh would not read as one file name goes on as it is, so the
// real ssh fails on it as Windows' own would.
std::string TranslateArgument(const std::wstring& argument) {
    if (IsDrivePath(argument, 0))
        return UnixPath(argument);
    const std::size_t equals = argument.find(L'=');
    std::wstring word, name;
    if (equals != std::wstring::npos && equals > 0 && ReadSshWord(argument.substr(equals + 1), word) &&
        PercentsUndoubled(word, name) && IsDrivePath(name, 0))
        return Utf8(argument.substr(0, equals + 1)) + SshSpelled(UnixPath(name));
    return Utf8(argument);
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

class Relay {
public:
    explicit Relay(SOCKET s) : socket_(s) {}

    bool Send(char kind, const std::string& data) {
        std::lock_guard guard(lock_);
        std::string frame(1, kind);
        const std::uint32_t size = static_cast<std::uint32_t>(data.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            frame += static_cast<char>((size >> shift) & 0xFF);
        frame += data;
        for (std::size_t at = 0; at < frame.size();) {
            const int sent = send(socket_, frame.data() + at, static_cast<int>(frame.size() - at), 0);
            if (sent <= 0)
                return false;
            at += static_cast<std::size_t>(sent);
        }
        return true;
    }

    bool Receive(char& kind, std::string& data) {
        char head[5];
        if (!ReadExact(head, 5))
            return false;
        kind = head[0];
        std::uint32_t size = 0;
        for (int i = 1; i < 5; ++i)
            size = (size << 8) | static_cast<unsigned char>(head[i]);
        data.assign(size, '\0');
        return size == 0 || ReadExact(data.data(), size);
    }

private:
    bool ReadExact(char* into, std::size_t size) {
        for (std::size_t at = 0; at < size;) {
            const int got = recv(socket_, into + at, static_cast<int>(size - at), 0);
            if (got <= 0)
                return false;
            at += static_cast<std::size_t>(got);
        }
        return true;
    }

    SOCKET socket_;
    std::mutex lock_;
};

std::string Be32(std::int32_t value) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((static_cast<std::uint32_t>(value) >> shift) & 0xFF);
    return s;
}

// Runs the askpass program the environment names, as ssh would: the prompt as its argument, its
// standard output collected. Gives the exit code and the output. The askpass copy inherits only
// its output pipe and the askpass pipe this program inherited, so nothing it holds keeps the
// caller's pipes open, and a copy that does not end in time is ended.
std::string RunAskpass(const std::string& prompt) {
    const std::wstring program = Environment(L"SSH_ASKPASS");
    const std::wstring pipeValue = Environment(L"NV_INSTALLER_ASKPASS");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (program.empty() || !CreatePipe(&read, &write, &inherit, 0))
        return Be32(1);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    std::vector<HANDLE> handles = {write};
    if (HANDLE askpass = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(_wtoi64(pipeValue.c_str())));
        askpass != nullptr)
        handles.push_back(askpass);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> memory(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory.data());
    InitializeProcThreadAttributeList(list, 1, 0, &size);
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                              handles.size() * sizeof(HANDLE), nullptr, nullptr);
    std::wstring promptWide(prompt.begin(), prompt.end());
    std::wstring commandLine = L"\"" + program + L"\" \"" + promptWide + L"\"";
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdOutput = write;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                        &startup.StartupInfo, &info);
    DeleteProcThreadAttributeList(list);
    CloseHandle(write);
    if (!started) {
        CloseHandle(read);
        return Be32(1);
    }
    std::string output;
    const ULONGLONG deadline = GetTickCount64() + 30000;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr))
            break;  // the copy closed its output
        if (available > 0) {
            std::string piece(available, '\0');
            DWORD got = 0;
            if (!ReadFile(read, piece.data(), available, &got, nullptr) || got == 0)
                break;
            output.append(piece, 0, got);
        } else if (GetTickCount64() > deadline) {
            TerminateProcess(info.hProcess, 1);
            break;
        } else {
            Sleep(10);
        }
    }
    CloseHandle(read);
    WaitForSingleObject(info.hProcess, 5000);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return Be32(static_cast<std::int32_t>(code)) + output;
}

// Ends the output while the program goes on, as a tool that hangs after its last word. Under Wine
// closing the standard handles alone does not end the reader's pipe: the console host that Wine
// starts for a console program without a window inherits copies of the program's handles. So the
// program leaves its console and ends the hosts it started before it closes its standard handles.
void EndOutputAndGoOn() {
    FreeConsole();
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            if (entry.th32ParentProcessID != GetCurrentProcessId() ||
                _wcsicmp(entry.szExeFile, L"conhost.exe") != 0)
                continue;
            if (const HANDLE host =
                    OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
                TerminateProcess(host, 0);
                WaitForSingleObject(host, 5000);
                CloseHandle(host);
            }
        }
        CloseHandle(snapshot);
    }
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        CloseHandle(GetStdHandle(which));
        SetStdHandle(which, nullptr);
    }
}

int Replay(const std::wstring& file) {
    std::ifstream in(file.c_str(), std::ios::binary);
    if (!in) {
        WriteTo(STD_ERROR_HANDLE, "ssh relay: the transcript cannot be read\n");
        return 255;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t blank = line.find(' ');
        const std::string word = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (word == "out")
            WriteTo(STD_OUTPUT_HANDLE, rest + "\n");
        else if (word == "err")
            WriteTo(STD_ERROR_HANDLE, rest + "\n");
        else if (word == "raw") {
            std::istringstream fields(rest);
            std::size_t count = 0;
            char c = 'x';
            fields >> count >> c;
            const std::string piece(64 * 1024, c);
            for (std::size_t sent = 0; sent < count; sent += piece.size())
                WriteTo(STD_OUTPUT_HANDLE, piece.substr(0, std::min(piece.size(), count - sent)));
        } else if (word == "sleep")
            Sleep(static_cast<DWORD>(std::atoi(rest.c_str())));
        else if (word == "close")
            EndOutputAndGoOn();
        else if (word == "hang")
            Sleep(INFINITE);
        else if (word == "exit")
            return std::atoi(rest.c_str());
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring replay = Environment(L"NV_SSH_RELAY_REPLAY");
    if (!replay.empty())
        return Replay(replay);

    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring name(self);
    name = name.substr(name.find_last_of(L"\\/") + 1);
    for (wchar_t& c : name)
        c = static_cast<wchar_t>(towlower(c));
    if (name.size() > 4 && name.compare(name.size() - 4, 4, L".exe") == 0)
        name.resize(name.size() - 4);
    // Copied as nv-world-reset.exe it asks the relay to put its server world back as it was made.
    if (name != L"ssh" && name != L"scp" && name != L"ssh-keygen" && name != L"nv-world-reset") {
        WriteTo(STD_ERROR_HANDLE, "ssh relay: copy this program as ssh.exe, scp.exe or ssh-keygen.exe\n");
        return 255;
    }
    // The port stands in a file beside this program: the environment of a program started as
    // administrator is rebuilt and would not carry it.
    int port = 0;
    {
        std::wstring portFile(self);
        portFile = portFile.substr(0, portFile.find_last_of(L"\\/") + 1) + L"relay-port.txt";
        std::ifstream in(portFile.c_str());
        in >> port;
    }
    if (port <= 0) {
        WriteTo(STD_ERROR_HANDLE,
                "ssh relay: relay-port.txt is missing beside this program (is the ssh double running?)\n");
        return 255;
    }

    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        WriteTo(STD_ERROR_HANDLE, "ssh relay: the relay does not answer\n");
        return 255;
    }
    Relay relay(s);

    std::string request = "{\"program\":" + JsonString(Utf8(name)) + ",\"args\":[";
    for (int i = 1; i < argc; ++i)
        request += (i > 1 ? "," : "") + JsonString(TranslateArgument(argv[i]));
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    request += "],\"askpass\":" + std::string(Environment(L"SSH_ASKPASS").empty() ? "false" : "true") +
               ",\"cwd\":" + JsonString(UnixPath(folder)) + "}";
    if (!relay.Send('R', request))
        return 255;

    std::thread([&relay] {
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
            if (!relay.Send('I', std::string(buffer, got)))
                return;
        }
        relay.Send('i', {});
    }).detach();

    char kind = 0;
    std::string data;
    while (relay.Receive(kind, data)) {
        if (kind == 'O')
            WriteTo(STD_OUTPUT_HANDLE, data);
        else if (kind == 'E')
            WriteTo(STD_ERROR_HANDLE, data);
        else if (kind == 'P')
            relay.Send('A', RunAskpass(data));
        else if (kind == 'X' && data.size() == 4) {
            std::int32_t code = 0;
            for (unsigned char c : data)
                code = static_cast<std::int32_t>((static_cast<std::uint32_t>(code) << 8) | c);
            ExitProcess(static_cast<UINT>(code));
        }
    }
    return 255;
}
