#include "admin/admin_paths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "testing/temp_folder.h"

namespace nv {
namespace {

// A read that fails after the first bytes (a pipe whose writer goes away: the next read fails with
// a broken pipe) gives nothing, never the part before the failure.
TEST(AdminPathsTest, AWholeFileReadThatFailsOnTheWayGivesNothing) {
    TempFolder folder;
    const std::string content(40000, 'j');
    ASSERT_TRUE(folder.WriteFile(L"job.json", content));
    std::string bytes = "old";
    ASSERT_TRUE(ReadWholeFileShared(folder.Join(L"job.json"), bytes));
    EXPECT_EQ(bytes, content);

    const std::wstring pipeName = L"\\\\.\\pipe\\nv-read-broken-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   65536, 65536, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::thread writer([pipe] {
        if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            DWORD written = 0;
            WriteFile(pipe, "{\"op\":", 6, &written, nullptr);
            FlushFileBuffers(pipe);
        }
        CloseHandle(pipe);
    });
    bytes = "old";
    EXPECT_FALSE(ReadWholeFileShared(pipeName, bytes));
    EXPECT_EQ(bytes, "");
    writer.join();

    bytes = "old";
    EXPECT_FALSE(ReadWholeFileShared(folder.Join(L"missing.json"), bytes));
    EXPECT_EQ(bytes, "old");
}

}  // namespace
}  // namespace nv
