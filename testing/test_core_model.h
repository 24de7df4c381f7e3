// The test core's state and its answers: a small model of a running core (activated or not, its
// name, its data door, the account it is signed in to) that turns each frame a client sends into
// the frames the core writes back, with the answer faults a test can ask for. Pure, so that its
// rules are tested natively; nv-test-core.exe carries it over the real channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/test_core_frames.h"

namespace nv::testcore {

struct CoreState {
    std::int32_t lock = 0;           // 0 open, 1 a password is to be chosen, 2 to be typed
    std::string password;            // the activation password, once chosen
    std::int32_t keyProtection = 2;  // 1 chip, 2 password
    bool chipCouldHold = false;
    std::int32_t extendedCommands = 30;
    std::string name = "core";
    bool hasDoor = true;
    std::int32_t doorPort = 5801;
    std::string doorBind;
    std::vector<std::string> doorAdvertised;
    bool loggedIn = false;
    std::string eMail;
    std::string refuseReason;  // not empty: the attach is refused with these words
    // What a core on Windows hands out with its statement for the offline door; empty: nothing (a
    // core of before).
    std::string pairingSecret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // the bytes 0 to 31
    std::string offlineDoor = "127.0.0.1:5802";
    std::int64_t version = 0;  // grows with every completed command
};

// Faults in what the core writes back.
struct AnswerFaults {
    bool noAnswer = false;  // the core never answers attach or commands
    bool strayId = false;   // a completion for another command id comes first
    bool badType = false;   // the answer holds a field with type byte 0
    bool badUtf8 = false;   // the answer's reason is not UTF-8
};

class Model {
public:
    CoreState state;
    AnswerFaults faults;

    // The frames to write to the client's "-out" ring, in order, for one frame it sent.
    std::vector<Bytes> Answer(const ClientFrame& frame);

    Bytes Snapshot() const;
    Bytes AttachAnswer() const;
    Bytes Completed(std::int64_t commandId, std::int32_t outcome, const std::string& reason);

private:
    std::vector<Bytes> Command(const ClientFrame& frame);
};

// One transcript line for a frame the core writes: "-> completed commandId=1 outcome=0 ...".
std::string DescribeCoreFrame(const Bytes& frame);

}  // namespace nv::testcore
