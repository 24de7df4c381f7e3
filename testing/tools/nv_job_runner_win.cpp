// Stands in for the program's "--job" mode where a job must write into Program Files: runs one job
// file through ExecuteJobFile's road (test hooks off, the real folders and service manager) and
// exits with its code.
//   nv-job-runner.exe --job "C:\...\job-<digits>.json"
// Under Wine every folder is owned by the Linux user, so no folder passes the trust walk there; the
// runner answers the walk itself and logs what the real one said, which is the one difference from
// the program's own mode.
#include <windows.h>

#include <string>

#include "elevated/elevated_copy.h"
#include "admin/folder_trust.h"
#include "foundation/log.h"
#include "foundation/text.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || std::wstring(argv[1]) != L"--job")
        return 2;
    nv::JobSystem system;
    system.apply.checkFolderChain = [](const std::wstring& folder) {
        std::string real = nv::CheckFolderChain(folder);
        if (!real.empty())
            nv::LogLine("job runner: the folder trust walk is answered by the test runner under Wine: " +
                        real);
        return std::string();
    };
    return nv::ExecuteJobFileWith(argv[2], nv::JobHooks(), system);
}
