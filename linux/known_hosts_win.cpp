#include <windows.h>

#include "linux/known_hosts.h"

#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "linux/job_texts.h"
#include "linux/linux_job.h"
#include "linux/ssh_process.h"

namespace nv {

std::string FingerprintOfKeyBlob(const HostKey& key) {
    auto bytes = DecodeKeyBlob(key.blob);
    if (!bytes)
        return {};
    Sha256Hasher hasher;
    const bool fed = hasher.Update(bytes->data(), bytes->size());
    WipeBytes(bytes->data(), bytes->size());
    if (!fed)
        return {};
    const auto digest = hasher.Finish();
    if (!digest || digest->size() != 32)
        return {};
    return "SHA256:" + Base64Unpadded(std::span(reinterpret_cast<const std::uint8_t*>(digest->data()), 32));
}

bool ReadFileText(const std::wstring& path, std::string& bytes) {
    bytes.clear();
    return SafeReadFile(path, bytes);
}

bool RememberHostKey(const std::wstring& knownHostsPath, std::string_view host, std::int32_t port,
                     const HostKey& key) {
    std::string text;
    ReadFileText(knownHostsPath, text);
    const std::string rewritten = RewriteKnownHosts(text, host, port, key);
    const std::size_t slash = knownHostsPath.rfind(L'\\');
    if (slash != std::wstring::npos && slash > 0)
        SafeMakeFolders(knownHostsPath.substr(0, slash));
    return WriteFileAtomically(knownHostsPath, rewritten);
}

std::wstring MakeHostKeyTempPath() {
    wchar_t folder[261] = {};
    const DWORD length = GetTempPathW(260, folder);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    std::wstring path(folder, length <= 260 ? length : 0);
    path += L"nv-installer-hostkey-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter.QuadPart) + L".tmp";
    return path;
}

SshCommand MakeHostKeyScanCommand(std::string_view host, std::int32_t port, std::string_view user,
                                  const std::wstring& tempPath, std::string_view pinnedType) {
    SshCommand command{SshProgramPath(L"ssh.exe"), {L"-T"}};
    AddCommonSshOptions(command);
    AddSshOption(command, L"BatchMode=yes");
    AddSshOption(command, L"StrictHostKeyChecking=accept-new");
    AddSshOption(command, L"UserKnownHostsFile=" + SshFileValue(tempPath));
    if (!pinnedType.empty())
        AddSshOption(command, L"HostKeyAlgorithms=" + Utf8ToWide(HostKeyAlgorithmsValue(pinnedType)));
    for (const wchar_t* option : {L"PreferredAuthentications=none", L"PubkeyAuthentication=no",
                                  L"PasswordAuthentication=no", L"KbdInteractiveAuthentication=no"})
        AddSshOption(command, option);
    command.arguments.insert(command.arguments.end(), {L"-p", std::to_wstring(port), L"-l", Utf8ToWide(user),
                                                       L"--", Utf8ToWide(host), L"true"});
    return command;
}

void LearnHostKey(const LinuxJob& job, LinuxOutcome& outcome, std::string& error, std::string& methods,
                  LinuxPrompt* prompt) {
    error.clear();
    methods.clear();
    const std::wstring tempPath = MakeHostKeyTempPath();
    const SshCommand command =
        MakeHostKeyScanCommand(job.host, job.port, job.user, tempPath, job.pinnedHostKey.type);
    SshProcess ssh;
    std::string startFailure;
    if (!ssh.Start(command, nullptr, L"", &startFailure)) {
        error = startFailure;
        return;
    }
    ssh.CloseInput();
    std::vector<std::string> lines;
    OutputBudget kept;
    bool cancelled = false;
    for (;;) {
        if (prompt != nullptr && prompt->Cancelled()) {
            cancelled = true;
            ssh.End();
            break;
        }
        SshLine line;
        if (ssh.NextLine(line)) {
            if (kept.Take(line.text))
                lines.push_back(std::move(line.text));
            continue;
        }
        if (ssh.OutputEnded())
            break;
    }
    const std::int32_t exitCode = ssh.WaitForExit(15000);
    std::string text;
    ReadFileText(tempPath, text);
    SafeDeleteFile(tempPath);
    SafeDeleteFile(tempPath + L".old");
    if (const std::string note = kept.DroppedNote("the host-key scan"); !note.empty())
        outcome.log.push_back(note);
    if (cancelled) {
        error = kJobCancelledText;
        return;
    }
    const std::vector<HostKey> keys = ParseKnownHosts(text);
    methods = OfferedLoginMethods(lines);
    if (keys.empty()) {
        error = ExplainSshFailure(exitCode, lines, job.host, job.port);
        return;
    }
    outcome.hostKey = keys.front();
}

}  // namespace nv
