/*
 * Turns the program's arguments into a start mode with its path and process id, plus two flags
 * that may stand anywhere, and tells apart the start with one bare argument.
 */
#include "app/command_line.h"

#include <limits>

namespace nv {

// Returns 0 for text that is not a valid id. Ten digits are the most a 32-bit number needs, and
// the cap also keeps the 64-bit sum from overflowing.
std::uint32_t ParseProcessId(const std::wstring& text) {
    if (text.empty() || text.size() > 10) {
        return 0;
    }
    std::uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return 0;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    // Ten digits can still be too large: 4294967295 passes, 4294967296 gives 0.
    return value > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(value);
}

CommandLine ParseCommandLine(const std::vector<std::wstring>& args) {
    CommandLine line;
    const std::size_t n = args.size();
    const std::wstring first = n > 1 ? args[1] : std::wstring();
    // A mode counts only as the first argument and with all its values present; otherwise
    // line.mode keeps its default.
    if (first == L"--job" && n >= 3) {
        line.mode = StartMode::Job;
        line.path = args[2];
    } else if (first == L"--update-from" && n >= 4) {
        line.mode = StartMode::UpdateFrom;
        line.processId = ParseProcessId(args[2]);
        line.path = args[3];
    } else if (first == L"--finish-removal" && n >= 4) {
        line.mode = StartMode::FinishRemoval;
        line.processId = ParseProcessId(args[2]);
        line.path = args[3];
    } else if (first == L"--updated" && n >= 3) {
        line.mode = StartMode::Updated;
        line.path = args[2];
        line.processId = n >= 4 ? ParseProcessId(args[3]) : 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        line.tray = line.tray || args[i] == L"--tray";
        line.remove = line.remove || args[i] == L"--remove";
    }
    return line;
}

bool IsAskpassStart(const std::vector<std::wstring>& args) {
    // With a start position of 0, rfind tests only the beginning of the text.
    return args.size() == 2 && args[1].rfind(L"--", 0) != 0;
}

}  // namespace nv
