// Configuration data of the build for the account client: the fixed entropy with which installers
// of the older session format protected session.bin through the system's data protection. Only
// read, never written: a session of that form is sealed again on its first read.
#pragma once

#include <string_view>

namespace nv {

// The entropy's bytes, passed without a terminator.
std::string_view BuildLegacySessionEntropy();

}  // namespace nv
