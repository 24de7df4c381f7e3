#pragma once
// An answer of the API as the tests hand it to the code that reads answers: a status and a body.

#include <cstdint>
#include <string>
#include <utility>

#include "foundation/http.h"

namespace nv::test {

inline HttpAnswer AnswerOf(std::int32_t status, std::string body) {
    HttpAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

}  // namespace nv::test
