#include "foundation/running_programs.h"

#include <tlhelp32.h>

#include "foundation/text.h"

namespace nv {
namespace {

// The lowered image path of a process, or empty when it cannot be opened or read.
std::wstring LoweredImagePath(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr)
        return {};
    wchar_t buffer[520];
    DWORD size = static_cast<DWORD>(std::size(buffer));
    std::wstring path;
    if (QueryFullProcessImageNameW(process, 0, buffer, &size))
        path.assign(buffer, size);
    CloseHandle(process);
    return AsciiLowered(path);
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::wstring FolderPrefix(const std::wstring& folder) {
    std::wstring prefix = AsciiLowered(folder);
    if (!prefix.empty() && prefix.back() != L'\\')
        prefix.push_back(L'\\');
    return prefix;
}

bool IsAnythingRunningFrom(const std::wstring& folder) {
    const std::wstring prefix = FolderPrefix(folder);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry)) {
        const std::wstring image = LoweredImagePath(entry.th32ProcessID);
        // A process whose image cannot be read is skipped; the empty prefix matches every other.
        if (!image.empty() && StartsWith(image, prefix))
            found = true;
    }
    CloseHandle(snapshot);
    return found;
}

BOOL CALLBACK CloseWindowsOfFolder(HWND window, LPARAM parameter) {
    auto* record = reinterpret_cast<CloseWindowsRecord*>(parameter);
    if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr)
        return TRUE;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    const std::wstring image = LoweredImagePath(processId);
    if (image.empty())
        return TRUE;
    // An empty prefix would match every program: it matches none here.
    if (!record->prefix.empty() && StartsWith(image, record->prefix)) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        ++record->closed;
    }
    return TRUE;
}

}  // namespace nv
