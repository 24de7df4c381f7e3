// Feeds arbitrary server output to the line protocol: every line a server prints is read by
// ParseServerLine, and whole sessions run against a scripted server that prints the input's lines
// on both streams. Words never hold a blank, a line is kept whole, the session always ends, and
// what it reports matches what was printed.
#include "linux/server_session.h"
#include "testing/scripted_session.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    nv::test::ScriptedServer server;
    bool sawRoot = false;
    bool sawHello = false;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos)
            end = bytes.size();
        const std::string_view line = bytes.substr(start, end - start);
        start = end + 1;

        const nv::ServerLine parsed = nv::ParseServerLine(line);
        if (parsed.line != line)
            std::abort();
        if (parsed.kind.find(' ') != std::string::npos || parsed.word.find(' ') != std::string::npos)
            std::abort();
        if (parsed.kind.empty() && (!parsed.word.empty() || !parsed.rest.empty()))
            std::abort();
        if (!line.starts_with("@nvi ") && !parsed.kind.empty())
            std::abort();
        if (parsed.rest.size() > line.size())
            std::abort();

        // The first byte picks the stream, so lines on standard error are seen too.
        const bool error = !line.empty() && (static_cast<unsigned char>(line[0]) & 1) && line[0] != '@';
        if (error) {
            server.Err(std::string(line));
        } else {
            server.Out(std::string(line));
            sawRoot = sawRoot || parsed.kind == "root";
            sawHello = sawHello || parsed.kind == "hello";
        }
        if (line.size() % 5 == 1)
            server.Quiet(700);
    }
    server.hangsAtEnd = size % 3 == 0;

    nv::LinuxJob job;
    job.host = "srv";
    job.user = "ann";
    job.keepSudoRule = size % 2 == 0;
    nv::LinuxOutcome outcome;
    nv::SshLogin login;
    nv::test::RecordingPrompt prompt;
    prompt.cancelWhen = [&server, size] { return size % 4 == 1 && server.now > 1000; };
    int handled = 0;
    const nv::ServerLineHandler handler = [&handled](const nv::ServerLine& line, nv::SessionPipe& pipe) {
        ++handled;
        if (line.kind == "ask")
            pipe.Write("answer\n");
        if (line.kind == "activation" && line.word == "cancelled")
            pipe.CloseInput();
    };
    const nv::ServerSessionResult result = nv::RunServerSession(
        nv::test::ScriptedWorld(server), job, "install", {}, prompt, outcome, handler, login);
    if (result.root && !sawRoot)
        std::abort();
    if (result.hello && !sawHello)
        std::abort();
    if (!result.ok && !result.okWord.empty())
        std::abort();
    if (outcome.log.empty() || outcome.log.front().rfind("ssh ann@srv:22 install", 0) != 0)
        std::abort();
    // Every line that reached the handler was logged, behind its stream's mark, or counted as not kept.
    if (static_cast<std::size_t>(handled) >= outcome.log.size() + result.linesNotKept)
        std::abort();
    const std::string text = nv::ExplainSessionFailure(result, job);
    if (!text.empty() && text.back() == ' ')
        std::abort();
    return 0;
}
