// The stand-in of an installed product is a window program, as a real product is: a console
// program started from a window gets a console window of its own, which under Wine shows as a black
// window over the product's.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/safe_file.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"

namespace nv {
namespace {

// The subsystem field of a 64-bit program's optional header; 0 when the file is no such program.
WORD SubsystemOf(const std::string& bytes) {
    if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0)
        return 0;
    std::uint32_t header = 0;
    std::memcpy(&header, bytes.data() + 0x3C, sizeof header);
    const std::size_t optional = std::size_t{header} + 4 + sizeof(IMAGE_FILE_HEADER);
    if (bytes.size() < optional + sizeof(IMAGE_OPTIONAL_HEADER64) ||
        bytes.compare(header, 4, "PE\0\0", 4) != 0)
        return 0;
    IMAGE_OPTIONAL_HEADER64 fields{};
    std::memcpy(&fields, bytes.data() + optional, sizeof fields);
    return fields.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? fields.Subsystem : 0;
}

TEST(TestProgramTest, TheProductStandInIsAWindowProgramAsTheInstallerIs) {
    for (const std::wstring& program : {TestToolsFolder() + L"\\nv-test-program.exe", InstallerProgram()}) {
        std::string bytes;
        ASSERT_TRUE(ReadWholeFile(program, bytes));
        EXPECT_EQ(SubsystemOf(bytes), IMAGE_SUBSYSTEM_WINDOWS_GUI);
    }
    // Its windows still come up and are still told to the test.
    TempFolder folder;
    TestProgram program(folder.Path(), L"viewer.exe", L"--windows 1");
    ASSERT_TRUE(program.Started());
    EXPECT_TRUE(folder.Exists(L"viewer.exe.ready"));
}

}  // namespace
}  // namespace nv
