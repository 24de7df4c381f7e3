#include "corelink/core_connection.h"

namespace nv {

std::string AttachTimeoutText(std::uint32_t timeoutMs) {
    return "The core did not answer the attach within " + std::to_string(timeoutMs / 1000) + " seconds.";
}

std::string AnswerTimeoutText(std::uint32_t timeoutMs) {
    return "The core did not answer within " + std::to_string(timeoutMs / 1000) + " seconds.";
}

}  // namespace nv
