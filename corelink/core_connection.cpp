/*
 * Holds the fallback statement request, which delegates to Call, and builds the two time-out
 * sentences.
 */
#include "corelink/core_connection.h"

namespace nv {

ChannelResult CoreConnection::RequestStatement(std::string_view nonce, CoreStatement&, bool& received,
                                               CommandCompleted& completed, std::uint32_t timeoutMs) {
    // Cleared before the call, so it reads false even when Call fails; nothing here sets it to
    // true.
    received = false;
    Frame frame = BuildNonceFrame(kCommandId, nonce);
    return Call(frame, completed, timeoutMs);
}

std::string AttachTimeoutText(std::uint32_t timeoutMs) {
    return "The core did not answer the attach within " + std::to_string(timeoutMs / 1000) + " seconds.";
}

std::string AnswerTimeoutText(std::uint32_t timeoutMs) {
    return "The core did not answer within " + std::to_string(timeoutMs / 1000) + " seconds.";
}

}  // namespace nv
