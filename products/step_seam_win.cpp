#include <windows.h>

#include "foundation/locations.h"
#include "foundation/text.h"
#include "products/step_seam.h"

namespace nv {

namespace {

// Adds the step's line to the file the hook names; a test reads it once the process has ended.
void NoteStepReached(const std::wstring& file, const std::string& named) {
    HANDLE out = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return;
    const std::string line = named + "\n";
    DWORD written = 0;
    WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(out);
}

}  // namespace

void ReachStep(std::string_view operation, std::string_view step) {
    const std::string named = NamedStep(operation, step);
    if (const std::wstring record = ReadTestHook(L"NV_INSTALLER_STEPS_REACHED"); !record.empty())
        NoteStepReached(record, named);
    const std::wstring wanted = ReadTestHook(L"NV_INSTALLER_KILL_AT");
    if (wanted.empty() || WideToUtf8(wanted) != named)
        return;
    // Not a return and not an exit: nothing of this process runs after the kill, as after a crash.
    TerminateProcess(GetCurrentProcess(), kKilledAtStepExitCode);
}

}  // namespace nv
