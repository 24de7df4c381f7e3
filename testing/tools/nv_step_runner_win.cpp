// Runs one operation of the kill-at-every-step test in a process of its own, so that the test can
// end it at a named step (NV_INSTALLER_KILL_AT, read through the test-hook gate) as a crash would.
//   nv-step-runner.exe <operation> "<test root>"
// The operations are those of testing/step_operations.h; the log goes to the root's installer.log.
#include <windows.h>

#include <string>

#include "foundation/locations.h"
#include "foundation/log.h"
#include "testing/step_operations.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3)
        return 2;
    const std::wstring root = argv[2];
    nv::SetLogTarget(nv::LocationsUnderRoot(root).installer + L"\\installer.log", false);
    return nv::test::RunStepOperation(argv[1], root);
}
