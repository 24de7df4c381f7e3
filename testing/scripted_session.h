#pragma once
// A scripted server for server sessions: the lines ssh would bring back, quiet spells on a clock of
// its own, and a record of what the session wrote, closed and ended. With a prompt that records
// its steps and answers from a table. Pure, so the session's rules are tested natively too.

#include "linux/server_session.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nv::test {

struct ScriptedServer {
    struct Event {
        std::string text;
        std::uint8_t stream = 0;
        std::uint64_t quietMs = 0;  // not 0: no line, the clock moves on by this much
        // Set: the line comes only once the session wrote something holding this text.
        std::string after;
    };
    std::deque<Event> events;
    bool hangsAtEnd = false;  // the output never ends: each wait is a quiet half second
    std::int32_t exitCode = 0;
    // Not negative: the server takes this many writes, then reads no more; a later write waits, a
    // quiet half second at a time, until the session's stop answers true (then ssh is ended).
    int readsWrites = -1;
    bool writeWaitedForGood = false;  // a write waited with no stop that could end it
    bool overLimit = false;           // the ssh process ended ssh for too much output

    std::uint64_t now = 0;
    std::vector<std::string> writes;
    std::vector<std::string> remoteCommands;
    std::vector<SshConnection> connections;
    bool inputClosed = false;
    bool ended = false;
    int starts = 0;
    std::string startFailure;  // not empty: ssh does not start

    ScriptedServer& Out(std::string text) {
        events.push_back({std::move(text), 0, 0, {}});
        return *this;
    }
    ScriptedServer& Err(std::string text) {
        events.push_back({std::move(text), 1, 0, {}});
        return *this;
    }
    ScriptedServer& OutAfter(std::string written, std::string text) {
        events.push_back({std::move(text), 0, 0, std::move(written)});
        return *this;
    }
    ScriptedServer& Quiet(std::uint64_t ms) {
        events.push_back({{}, 0, ms, {}});
        return *this;
    }
    bool Wrote(const std::string& text) const {
        for (const std::string& w : writes) {
            if (w.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
};

class ScriptedPipe : public SessionPipe {
public:
    explicit ScriptedPipe(ScriptedServer& server) : server_(server) {}
    bool Write(std::string_view bytes) override {
        if (server_.inputClosed || !Taken())
            return false;
        server_.writes.emplace_back(bytes);
        return true;
    }
    bool WriteLine(const SecretText& secret) override {
        if (server_.inputClosed || !Taken())
            return false;
        server_.writes.push_back(std::string(secret.View()) + "\n");
        return true;
    }
    bool OverLimit() override { return server_.overLimit; }
    void StopWritesWhen(std::function<bool()> stop) override { stop_ = std::move(stop); }
    void CloseInput() override { server_.inputClosed = true; }
    bool NextLine(SshLine& line) override {
        if (server_.ended)
            return false;
        if (server_.events.empty()) {
            if (server_.hangsAtEnd)
                server_.now += 500;
            return false;
        }
        ScriptedServer::Event& next = server_.events.front();
        if (next.quietMs > 0) {
            const std::uint64_t step = next.quietMs < 500 ? next.quietMs : 500;
            server_.now += step;
            next.quietMs -= step;
            if (next.quietMs == 0)
                server_.events.pop_front();
            return false;
        }
        if (!next.after.empty() && !server_.Wrote(next.after)) {
            server_.now += 500;
            return false;
        }
        line.text = next.text;
        line.stream = next.stream;
        server_.events.pop_front();
        return true;
    }
    bool OutputEnded() override { return server_.ended || (server_.events.empty() && !server_.hangsAtEnd); }
    std::int32_t WaitForExit(std::uint32_t) override { return server_.ended ? 1 : server_.exitCode; }
    void End() override { server_.ended = true; }

private:
    // Whether the server takes the next write; one it does not take waits for the stop.
    bool Taken() {
        if (server_.readsWrites < 0 || static_cast<int>(server_.writes.size()) < server_.readsWrites)
            return true;
        // A day of quiet half seconds stands for a wait that nothing ends.
        for (int waited = 0; waited < 2 * 60 * 60 * 24; ++waited) {
            server_.now += 500;
            if (stop_ && stop_()) {
                server_.ended = true;
                return false;
            }
        }
        server_.writeWaitedForGood = true;
        return false;
    }

    ScriptedServer& server_;
    std::function<bool()> stop_;
};

inline SessionWorld ScriptedWorld(ScriptedServer& server) {
    SessionWorld world;
    world.start = [&server](const SshConnection& connection, std::string_view remoteCommand, const LinuxJob&,
                            std::string& failure) -> std::unique_ptr<SessionPipe> {
        ++server.starts;
        server.connections.push_back(connection);
        server.remoteCommands.emplace_back(remoteCommand);
        if (!server.startFailure.empty()) {
            failure = server.startFailure;
            return nullptr;
        }
        return std::make_unique<ScriptedPipe>(server);
    };
    world.nowMs = [&server] { return server.now; };
    world.bootstrap = "#bootstrap\n";
    world.serverScript = "#server\n@nvi-end-of-server.sh\n";
    return world;
}

// Records steps and questions; answers passwords through `answer` (none when empty).
class RecordingPrompt : public LinuxPrompt {
public:
    void Step(std::string_view word, std::string_view text, double fraction) override {
        steps.push_back(std::string(word) + "|" + std::string(text) + "|" + std::to_string(fraction));
    }
    bool ConfirmHostKey(std::string_view server, std::string_view fingerprint) override {
        hostKeys.push_back(std::string(server) + " " + std::string(fingerprint));
        return trustHostKey;
    }
    bool AskActivationPassword(bool, std::string_view, SecretText&, SecretText&) override { return false; }
    bool Cancelled() override {
        ++cancelPolls;
        if (cancelWhen && cancelWhen())
            cancelled = true;
        return cancelled;
    }
    bool AskPassword(std::string_view, std::int32_t which, SecretText& out) override {
        asked.push_back(which);
        return answer ? answer(which, out) : false;
    }

    std::vector<std::string> steps;
    std::vector<std::int32_t> asked;
    bool cancelled = false;
    int cancelPolls = 0;
    std::function<bool()> cancelWhen;
    std::function<bool(std::int32_t, SecretText&)> answer;
    std::vector<std::string> hostKeys;  // "server fingerprint" of each host-key question
    bool trustHostKey = false;
};

}  // namespace nv::test
