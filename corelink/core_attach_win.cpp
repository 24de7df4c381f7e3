/*
 * Binds the core jobs to the real channel, clock, sleep and owner lookup of Windows.
 */
#include <windows.h>

#include "corelink/core_attach.h"
#include "corelink/core_channel_win.h"
#include "corelink/plimb/plimb_security.h"
#include "corelink/trusted_owners.h"

namespace nv {

const CoreJobEnvironment& RealCoreJobEnvironment() {
    // Built once on first use, so the returned reference stays valid for later callers.
    static const CoreJobEnvironment real{
        [] { return std::unique_ptr<CoreConnection>(new CoreChannel()); },
        [] { return static_cast<std::uint64_t>(GetTickCount64()); },
        [](std::uint32_t ms) { Sleep(ms); },
        [] { return TrustedOwnerSids(kCoreServiceName); },
    };
    return real;
}

}  // namespace nv
