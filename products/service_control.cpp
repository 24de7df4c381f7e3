#include "products/service_control.h"

#include "foundation/log.h"

namespace nv {

std::string_view ServiceStateName(std::int32_t state) {
    switch (state) {
        case kServiceNotInstalled:
            return "not installed";
        case kServiceStopped:
            return "stopped";
        case kServiceStarting:
            return "starting";
        case kServiceRunning:
            return "running";
        case kServiceStopping:
            return "stopping";
        default:
            return "other";
    }
}

std::string ServiceFailureText(std::string_view words, std::uint32_t code) {
    return LogWindowsError(words, code);
}

}  // namespace nv
