/*
 * Runs nv-test-core.exe as a child process and watches it through two files in a temporary folder:
 * one whose appearance means the core is ready, and a transcript that is read again on each query.
 * The constructor settles the channel name, takes a turn on it if the test chose it, starts the
 * process and waits for readiness. Stop undoes this and may be called repeatedly, as the
 * destructor calls it too.
 */
#include "testing/test_core.h"

#include <windows.h>

#include "corelink/plimb/plimb_win.h"
#include "testing/test_program.h"

namespace nv {

TestCore::TestCore(const std::wstring& arguments) {
    channel_ = L"nv-test-core-" + MakeConnectionName().substr(6);
    const std::size_t named = arguments.find(L"--channel=");
    if (named != std::wstring::npos) {
        // The prefix is 10 characters long: in "--channel=ba-core --x" the space is at 17, so 17 -
        // 0 - 10 = 7 characters are taken. With no space after it, the count is huge and substr
        // stops at the end.
        channel_ = arguments.substr(named + 10, arguments.find(L' ', named) - named - 10);
        // A name a test chose (the core's own "ba-core") is shared by every test process: one test
        // core serves it at a time, the others wait their turn.
        channelTurn_ = CreateMutexW(nullptr, FALSE, (L"nv-test-core-turn-" + channel_).c_str());
        // Waits up to five minutes. A mutex abandoned by a test process that died counts as taken,
        // since only a timeout is turned away.
        if (channelTurn_ == nullptr || WaitForSingleObject(channelTurn_, 300000) == WAIT_TIMEOUT)
            return;
    }
    const std::wstring exe = TestToolsFolder() + L"\\nv-test-core.exe";
    std::wstring command = L"\"" + exe + L"\" --transcript=\"" + folder_.Join(L"transcript.txt") +
                           L"\" --ready=\"" + folder_.Join(L"ready") + L"\"";
    if (named == std::wstring::npos)
        command += L" --channel=" + channel_;
    command += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder_.Path().c_str(), &startup, &info)) {
        return;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    for (int i = 0; i < 400; ++i) {
        if (folder_.Exists(L"ready")) {
            ready_ = true;
            break;
        }
        // This wait is also the pause between looks, about ten seconds in all, and it ends the
        // loop early if the core exits before it is ready.
        if (WaitForSingleObject(process_, 25) == WAIT_OBJECT_0)
            break;
    }
}

TestCore::~TestCore() {
    Stop();
}

void TestCore::Stop() {
    if (process_ != nullptr) {
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 5000);
        }
        CloseHandle(process_);
        process_ = nullptr;
    }
    // The turn is given up only after the process has been dealt with, so the next test core does
    // not meet this one on the channel. A mutex belongs to a thread, so Stop must run on the one
    // that constructed the object.
    if (channelTurn_ != nullptr) {
        ReleaseMutex(channelTurn_);
        CloseHandle(channelTurn_);
        channelTurn_ = nullptr;
    }
}

bool TestCore::WaitForExit(unsigned long milliseconds) {
    return process_ != nullptr && WaitForSingleObject(process_, milliseconds) == WAIT_OBJECT_0;
}

std::vector<std::string> TestCore::Transcript() const {
    std::vector<std::string> lines;
    const std::string text = folder_.ReadFile(L"transcript.txt").value_or("");
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        // The last line counts even without a line break, so it may be one the core is still
        // writing.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

bool TestCore::WaitForLine(std::string_view part, unsigned long milliseconds) const {
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    // Looks at least once, even with 0 milliseconds, and also finds lines written before the call.
    do {
        for (const std::string& line : Transcript()) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        Sleep(20);
    } while (GetTickCount64() < deadline);
    return false;
}

}  // namespace nv
