#include <windows.h>

#include "foundation/locations.h"
#include "foundation/text.h"
#include "products/step_seam.h"

namespace nv {

void ReachStep(std::string_view operation, std::string_view step) {
    const std::wstring wanted = ReadTestHook(L"NV_INSTALLER_KILL_AT");
    if (wanted.empty() || WideToUtf8(wanted) != NamedStep(operation, step))
        return;
    // Not a return and not an exit: nothing of this process runs after the kill, as after a crash.
    TerminateProcess(GetCurrentProcess(), kKilledAtStepExitCode);
}

}  // namespace nv
