/*
 * Builds the key that ReachStep logs and compares.
 */
#include "products/step_seam.h"

#include <string>

namespace nv {

std::string NamedStep(std::string_view operation, std::string_view step) {
    std::string named(operation);
    // Added even when either part is empty.
    named += '/';
    named += step;
    return named;
}

}  // namespace nv
