/*
 * Runs a table of made-up folder entries through JudgeFolderEntry, which needs only a path,
 * attribute bits and the recorded set, so no real folder is touched.
 */
#include "elevated/checked_start.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

// Some rows pin the order of the checks: `bin\app.exe.local` has the folder bit, yet gives
// LocalName because the name is judged before that bit.
TEST(CheckedStartRulesTest, OnlyRecordedFilesOfExecutableKindsAndNoLinksMayBeInTheProductFolder) {
    constexpr std::uint32_t kFile = 0x20, kFolder = 0x10, kReparse = 0x400;
    // Paths here must be in lower case, since only the entry's path is lowered before the lookup.
    const std::unordered_set<std::wstring> recorded{L"bin\\app.exe", L"readme.txt"};
    const struct {
        std::wstring relative;
        std::uint32_t attributes;
        FolderEntryVerdict expected;
    } cases[] = {
        {L"bin\\app.exe", kFile, FolderEntryVerdict::Fine},
        {L"BIN\\App.EXE", kFile, FolderEntryVerdict::Fine},  // the letter case of A to Z does not count
        {L"bin", kFolder, FolderEntryVerdict::Fine},
        {L"empty\\deeper", kFolder, FolderEntryVerdict::Fine},
        {L"bin\\extra.dll", kFile, FolderEntryVerdict::NotRecorded},
        {L"plugins\\deeper\\Extra.DLL", kFile, FolderEntryVerdict::NotRecorded},
        {L"bin\\app.deps.json", kFile, FolderEntryVerdict::NotRecorded},
        // What the product writes for itself: settings, logs, data.
        {L"notes.txt", kFile, FolderEntryVerdict::Fine},
        {L"data\\settings.json", kFile, FolderEntryVerdict::Fine},
        {L"bin\\helper.dll.bak", kFile, FolderEntryVerdict::Fine},
        {L"bin\\app.exe.local", kFolder, FolderEntryVerdict::LocalName},
        {L"App.EXE.Local", kFile, FolderEntryVerdict::LocalName},
        {L"readme.txt", kFile | kReparse, FolderEntryVerdict::Link},  // even a recorded path
        {L"bin", kFolder | kReparse, FolderEntryVerdict::Link},
    };
    // A mismatch does not stop the later rows; the number printed is the path's length, so 3 means
    // a `bin` row.
    for (const auto& c : cases)
        EXPECT_EQ(JudgeFolderEntry(c.relative, c.attributes, recorded), c.expected) << c.relative.size();
}

}  // namespace
}  // namespace nv
