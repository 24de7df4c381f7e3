#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/modes_win.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

// A pipe whose write end has been given `bytes` and closed, and a pipe that collects what the
// askpass mode writes.
struct AskpassPipes {
    explicit AskpassPipes(const std::string& bytes) {
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, FALSE};
        CreatePipe(&inRead, &inWrite, &sa, 4096);
        CreatePipe(&outRead, &outWrite, &sa, 4096);
        DWORD n = 0;
        if (!bytes.empty()) {
            WriteFile(inWrite, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
        }
        CloseHandle(inWrite);
    }
    ~AskpassPipes() {
        CloseHandle(outRead);
        if (outWrite != nullptr) {
            CloseHandle(outWrite);
        }
    }
    std::wstring Value() const { return std::to_wstring(reinterpret_cast<std::uintptr_t>(inRead)); }
    std::string Output() {
        CloseHandle(outWrite);
        outWrite = nullptr;
        std::string all;
        char buffer[512];
        DWORD n = 0;
        while (ReadFile(outRead, buffer, sizeof(buffer), &n, nullptr) && n > 0) {
            all.append(buffer, n);
        }
        return all;
    }
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
};

TEST(AskpassTest, RefusesValuesThatAreNotAPipe) {
    TempFolder folder;
    folder.WriteFile(L"f.txt", "x");
    HANDLE file = CreateFileW(folder.Join(L"f.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    AskpassPipes pipes("unused\n");
    const std::wstring cases[] = {L"",
                                  L"0",
                                  L"abc",
                                  L"12x",
                                  L"-5",
                                  L" 12",
                                  std::wstring(32, L'1'),
                                  std::to_wstring(reinterpret_cast<std::uintptr_t>(file))};
    for (const auto& value : cases) {
        EXPECT_EQ(RunAskpass(value, pipes.outWrite), 2) << std::string(value.begin(), value.end());
    }
    CloseHandle(file);
    CloseHandle(pipes.inRead);
    EXPECT_EQ(pipes.Output(), "");
}

TEST(AskpassTest, CopiesOneLineKeepingItsCarriageReturn) {
    struct Case {
        std::string in;
        int code;
        std::string out;
    } cases[] = {
        {"s3cret\r\nsecond line\n", 0, "s3cret\r\n"},
        {"no line feed", 0, "no line feed\n"},
        {"", 1, ""},
        {"\n", 1, ""},
        {std::string(1500, 'a'), 0, std::string(1024, 'a') + "\n"},
    };
    for (const auto& c : cases) {
        AskpassPipes pipes(c.in);
        EXPECT_EQ(RunAskpass(pipes.Value(), pipes.outWrite), c.code) << c.in.size();
        EXPECT_EQ(pipes.Output(), c.out) << c.in.size();
    }
}

TEST(WorkstationIdTest, MadeOnceThroughMissingFoldersThenReadBack) {
    TempFolder folder;
    EXPECT_EQ(ReadOrMakeWorkstationId(L""), std::nullopt);
    const std::wstring path = folder.Join(L"data\\core\\workstation.id");
    const auto made = ReadOrMakeWorkstationId(path);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->rfind("ws_", 0), 0u);
    EXPECT_EQ(made->size(), 25u);
    EXPECT_EQ(folder.ReadFile(L"data\\core\\workstation.id"), made);  // no byte order mark, no line break
    EXPECT_EQ(ReadOrMakeWorkstationId(path), made);

    folder.WriteFile(L"other.id", "  ws_fromanotherprocess\r\n");
    EXPECT_EQ(ReadOrMakeWorkstationId(folder.Join(L"other.id")), "ws_fromanotherprocess");
}

TEST(WorkstationIdTest, ABlankFileIsNeitherReadNorOverwritten) {
    TempFolder folder;
    folder.WriteFile(L"workstation.id", "   ");
    EXPECT_EQ(ReadOrMakeWorkstationId(folder.Join(L"workstation.id")), std::nullopt);
    EXPECT_EQ(folder.ReadFile(L"workstation.id"), "   ");
}

}  // namespace
}  // namespace nv
