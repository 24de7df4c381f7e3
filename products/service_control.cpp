/*
 * Answers small questions about services from the arguments alone: whether a command line points
 * into a folder, which word names a state, and which text reports a failure.
 */
#include "products/service_control.h"

#include "foundation/log.h"
#include "foundation/text.h"

namespace nv {

bool RunsProgramIn(const std::wstring& commandLine, const std::wstring& folder) {
    // The added backslash ends the folder's name, so "C:\App" does not match "C:\Apps\x.exe".
    return !folder.empty() &&
           AsciiLowered(commandLine).find(AsciiLowered(folder + L"\\")) != std::wstring::npos;
}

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
