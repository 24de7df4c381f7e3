#pragma once
// A stand-in for the connection to the core, scripted per test, for the rules of the core jobs
// (attach, retry, activation loops) without a core. It records what the jobs did: every connect's
// options, every attach's e-mail, a copy of every command frame, the disconnects, and the sleeps
// of the retry on a clock that only moves when the job sleeps. The real exchange with a core over
// the channel is tested against nv-test-core.exe (test_core.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corelink/core_attach.h"

namespace nv {

class ScriptedCore {
public:
    // What each step answers; the defaults let the installer in to an open core and say "done".
    std::function<ChannelResult(const ConnectOptions&)> onConnect = [](const ConnectOptions&) {
        return ChannelResult{};
    };
    std::function<ChannelResult(AttachAnswer&)> onAttach = [](AttachAnswer& answer) {
        answer.attached = true;
        return ChannelResult{};
    };
    std::function<ChannelResult(const Frame&, CommandCompleted&)> onCommand = [](const Frame&,
                                                                                 CommandCompleted& done) {
        done.commandId = kCommandId;
        return ChannelResult{};
    };

    // The sign-statement command: by default the statement a core would sign for the nonce.
    std::function<ChannelResult(std::string_view nonce, CoreStatement&, bool& received, CommandCompleted&)>
        onStatement =
            [](std::string_view nonce, CoreStatement& statement, bool& received, CommandCompleted& done) {
                statement.workstationId = "ws-1";
                statement.nonce = std::string(nonce);
                statement.signature = "signed";
                received = true;
                done.commandId = kCommandId;
                return ChannelResult{};
            };
    std::vector<std::string> statementNonces;

    std::vector<ConnectOptions> connects;
    std::vector<std::string> attachedEmails;
    std::vector<Frame> commands;  // copies, taken before the connection wipes the frame
    int disconnects = 0;
    std::uint64_t now = 0;
    std::vector<std::uint32_t> sleeps;
    std::vector<std::wstring> owners{L"S-1-5-18", L"S-1-5-32-544"};

    CoreJobEnvironment Environment() {
        return {[this] { return std::unique_ptr<CoreConnection>(new Connection(*this)); },
                [this] { return now; },
                [this](std::uint32_t ms) {
                    sleeps.push_back(ms);
                    now += ms;
                },
                [this] { return owners; }};
    }

private:
    class Connection : public CoreConnection {
    public:
        explicit Connection(ScriptedCore& core) : core_(core) {}
        ChannelResult Connect(const ConnectOptions& options, std::wstring_view) override {
            core_.connects.push_back(options);
            return core_.onConnect(options);
        }
        ChannelResult Attach(std::string_view eMail, std::string_view, std::string_view, AttachAnswer& answer,
                             std::uint32_t, std::string_view) override {
            core_.attachedEmails.emplace_back(eMail);
            return core_.onAttach(answer);
        }
        ChannelResult Call(Frame& frame, CommandCompleted& answer, std::uint32_t) override {
            core_.commands.push_back(frame);
            const ChannelResult result = core_.onCommand(frame, answer);
            std::fill(frame.begin(), frame.end(), 0);
            frame.clear();
            return result;
        }
        ChannelResult RequestStatement(std::string_view nonce, CoreStatement& statement, bool& received,
                                       CommandCompleted& completed, std::uint32_t) override {
            core_.statementNonces.emplace_back(nonce);
            received = false;
            return core_.onStatement(nonce, statement, received, completed);
        }
        void Disconnect() override { ++core_.disconnects; }

    private:
        ScriptedCore& core_;
    };
};

}  // namespace nv
