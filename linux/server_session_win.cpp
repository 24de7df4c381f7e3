/*
 * Connects the session logic declared in server_session.h to Windows: a child process serves as
 * the pipe, the system tick count as the clock, and the program's own resources as the source of
 * the scripts. RunServerSessionWithLogin gathers these into a SessionWorld and hands it to the
 * overload that takes a world, the same seam through which a scripted server can stand in. A
 * script resource that cannot be loaded comes back as empty text.
 */
#include <windows.h>

#include "linux/server_session.h"

#include "config/build_config.h"

namespace nv {

namespace {

// ssh.exe behind the session's pipe.
class SshProcessPipe : public SessionPipe {
public:
    bool Write(std::string_view bytes) override { return process.Write(bytes); }
    bool WriteLine(const SecretText& secret) override { return process.WriteLine(secret); }
    void CloseInput() override { process.CloseInput(); }
    bool NextLine(SshLine& line) override { return process.NextLine(line); }
    bool OutputEnded() override { return process.OutputEnded(); }
    std::int32_t WaitForExit(std::uint32_t milliseconds) override {
        return process.WaitForExit(milliseconds);
    }
    void End() override { process.End(); }
    bool OverLimit() override { return process.OverLimit(); }
    void StopWritesWhen(std::function<bool()> stop) override { process.StopWritesWhen(std::move(stop)); }

    SshProcess process;
};

}  // namespace

std::string LoadScriptResource(int id) {
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (!found)
        return {};
    const DWORD size = SizeofResource(module, found);
    // LoadResource and LockResource need no matching release: the bytes belong to the module and
    // stay valid while it is loaded.
    const HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes || size == 0)
        return {};
    // Resource bytes carry no terminating null, so the view takes its length from SizeofResource.
    return NormalizeScriptText(std::string_view(static_cast<const char*>(bytes), size));
}

std::string ServerScriptText(const LinuxJob& job) {
    return ComposeServerScript(LoadScriptResource(kServerScriptResource),
                               job.releaseKeys ? *job.releaseKeys : BuiltInReleaseKeys(),
                               BuildDownloadHost());
}

SessionWorld ProgramSessionWorld(const LinuxJob& job) {
    SessionWorld world;
    // Captures nothing, and its own job parameter hides the outer one: each start works with the
    // job its caller passes.
    world.start = [](const SshConnection& connection, std::string_view remoteCommand, const LinuxJob& job,
                     std::string& failure) -> std::unique_ptr<SessionPipe> {
        auto pipe = std::make_unique<SshProcessPipe>();
        if (!pipe->process.Start(MakeSessionCommand(connection, remoteCommand), connection.secret,
                                 job.askpassProgram, &failure))
            return nullptr;
        return pipe;
    };
    // Counts from system start, so setting the wall clock does not disturb time limits, and 64
    // bits do not wrap after 49.7 days as the 32-bit count does.
    world.nowMs = [] { return static_cast<std::uint64_t>(GetTickCount64()); };
    world.bootstrap = LoadScriptResource(kBootstrapScriptResource);
    world.serverScript = ServerScriptText(job);
    return world;
}

ServerSessionResult RunServerSessionWithLogin(const LinuxJob& job, std::string_view verb,
                                              const SessionOptions& options, LinuxPrompt& prompt,
                                              LinuxOutcome& outcome, const ServerLineHandler& handler,
                                              SshLogin& login) {
    return RunServerSessionWithLogin(ProgramSessionWorld(job), job, verb, options, prompt, outcome, handler,
                                     login);
}

}  // namespace nv
