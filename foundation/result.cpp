/*
 * Builds a failed outcome by changing only ok and message from their defaults.
 */
#include "foundation/result.h"

#include <utility>

namespace nv {

Result Result::Failure(std::string message) {
    Result result;
    result.ok = false;
    result.message = std::move(message);
    return result;
}

}  // namespace nv
