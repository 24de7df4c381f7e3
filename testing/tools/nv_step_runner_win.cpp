// Runs operations of the kill-at-every-step test in a process of its own, so that the test can end
// it at a named step (NV_INSTALLER_KILL_AT, read through the test-hook gate) as a crash would.
//   nv-step-runner.exe <operation> "<test root>"   one operation; its result is the exit code
//   nv-step-runner.exe --session "<test root>"     operations read one a line from the input, each
//                                                  result written as a line, until the input ends
// The operations are those of testing/step_operations.h; the log goes to the root's installer.log.
#include <windows.h>

#include <string>

#include "foundation/locations.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "testing/step_operations.h"

namespace {

// The next line of the input without its end; false once the input ended.
bool ReadLine(HANDLE input, std::string& line) {
    line.clear();
    char c = 0;
    DWORD read = 0;
    while (ReadFile(input, &c, 1, &read, nullptr) && read == 1) {
        if (c == '\n')
            return true;
        if (c != '\r')
            line.push_back(c);
    }
    return false;
}

int RunSession(const std::wstring& root) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    std::string line;
    while (ReadLine(input, line)) {
        const std::string answer =
            std::to_string(nv::test::RunStepOperation(nv::Utf8ToWide(line), root)) + "\n";
        DWORD written = 0;
        if (!WriteFile(output, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr))
            return 3;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3)
        return 2;
    const std::wstring root = argv[2];
    nv::SetLogTarget(nv::LocationsUnderRoot(root).installer + L"\\installer.log", false);
    if (std::wstring(argv[1]) == L"--session")
        return RunSession(root);
    return nv::test::RunStepOperation(argv[1], root);
}
