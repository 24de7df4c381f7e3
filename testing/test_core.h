#pragma once
// Runs testing/tools' nv-test-core.exe, the stand-in for the running core, on a channel of its own
// for one test, and reads back its transcript. The process ends when the object goes. What the
// arguments can ask for is listed in testing/test_core_README.md.

#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_folder.h"

namespace nv {

class TestCore {
public:
    // Starts the test core with the given arguments on a fresh channel name (unless the arguments
    // name one: then it first waits, up to 5 minutes, until no other test core serves that name)
    // and waits until it has published its channel or ended.
    explicit TestCore(const std::wstring& arguments = L"");
    ~TestCore();
    TestCore(const TestCore&) = delete;
    TestCore& operator=(const TestCore&) = delete;

    bool Started() const { return ready_; }
    const std::wstring& Channel() const { return channel_; }
    // The transcript so far, one decoded frame or event per line.
    std::vector<std::string> Transcript() const;
    // Waits until a transcript line holds the text; true when one does.
    bool WaitForLine(std::string_view part, unsigned long milliseconds) const;
    // Waits for the process to end by itself; true when it has.
    bool WaitForExit(unsigned long milliseconds);
    // Ends the process now.
    void Stop();

private:
    TempFolder folder_;
    std::wstring channel_;
    void* process_ = nullptr;
    void* channelTurn_ = nullptr;  // held while a test core serves a channel name a test chose
    bool ready_ = false;
};

}  // namespace nv
