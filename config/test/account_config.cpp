// The test profile's entropy of the older session format: the value those installers used.
#include "config/account_config.h"

namespace nv {

std::string_view BuildLegacySessionEntropy() {
    return "Harbor.Wrench.Palomino.gusty.q8Z3x";
}

}  // namespace nv
