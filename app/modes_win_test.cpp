/*
 * Tests of the askpass answer, the workstation id, the finishing copy's path checks and the
 * deletion at restart, run against real pipes, files and the registry. The askpass cases fill an
 * input pipe up front, run the mode, then drain an output pipe. The restart test changes the
 * machine-wide list of pending renames, so it reads that list through one helper and takes its own
 * entry out again through another. Links are simulated by a hook that alters the facts read from a
 * handle, and the hook must be cleared after each use.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/modes_win.h"
#include "foundation/file_rules.h"
#include "foundation/text.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

// A pipe whose write end has been given `bytes` and closed, and a pipe that collects what the
// askpass mode writes.
struct AskpassPipes {
    // The bytes are written before anyone reads, so they have to fit the 4,096-byte pipe or the
    // write could block; the longest case here is 1,500. Closing the write end lets the reader see
    // the end of the input.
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
    // `inRead` is left alone here: RunAskpass closes it once it accepts the value, and a test
    // whose values are refused closes it itself.
    ~AskpassPipes() {
        CloseHandle(outRead);
        if (outWrite != nullptr) {
            CloseHandle(outWrite);
        }
    }
    std::wstring Value() const { return std::to_wstring(reinterpret_cast<std::uintptr_t>(inRead)); }
    // Our write end has to be closed first, or the last ReadFile would wait for more bytes instead
    // of failing. Call it once, after the mode has run.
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
    // Each value fails at a different point: the 32 digits at the length limit, "0" after parsing,
    // and the disk file's handle, a valid number, only at the GetFileType check.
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
    // A refused value leaves the handles open, so both are still the test's to close.
    CloseHandle(pipes.inRead);
    EXPECT_EQ(pipes.Output(), "");
}

TEST(AskpassTest, CopiesOneLineKeepingItsCarriageReturn) {
    // The carriage return stays because only the line feed ends a line. The 1,500 letters are cut
    // at 1,024, and the added line feed comes on top, giving 1,025 bytes of output.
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
    // Neither "data" nor "core" exists yet, so this also covers the making of the folders.
    const std::wstring path = folder.Join(L"data\\core\\workstation.id");
    const auto made = ReadOrMakeWorkstationId(path);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->rfind("ws_", 0), 0u);
    // The prefix "ws_" is 3 characters, which leaves 22 for the rest.
    EXPECT_EQ(made->size(), 25u);
    EXPECT_EQ(folder.ReadFile(L"data\\core\\workstation.id"), made);  // no byte order mark, no line break
    EXPECT_EQ(ReadOrMakeWorkstationId(path), made);

    // Stands for a file that was there first: its id is returned without the blanks and line break
    // around it, and no new id is made.
    folder.WriteFile(L"other.id", "  ws_fromanotherprocess\r\n");
    EXPECT_EQ(ReadOrMakeWorkstationId(folder.Join(L"other.id")), "ws_fromanotherprocess");
}

TEST(WorkstationIdTest, ABlankFileIsNeitherReadNorOverwritten) {
    TempFolder folder;
    folder.WriteFile(L"workstation.id", "   ");
    // The blank text gives no id, and creating the file then fails because it exists. The second
    // read finds nothing either, so the caller gets no id and the file keeps its three blanks.
    EXPECT_EQ(ReadOrMakeWorkstationId(folder.Join(L"workstation.id")), std::nullopt);
    EXPECT_EQ(folder.ReadFile(L"workstation.id"), "   ");
}

TEST(FinishingModeTest, OnlyTheFinishingCopyOfThisAccountActsOnlyOnItsKeptProgram) {
    const std::wstring copy = L"C:\\Users\\ann\\AppData\\Local\\Temp\\Norvale.Installer.removal-42.exe";
    const std::wstring kept =
        L"C:\\Users\\ann\\AppData\\Roaming\\Norvale\\Products\\installer\\Norvale.Installer.exe";
    const std::string copyText = WideToUtf8(copy);
    const std::string keptText = WideToUtf8(kept);
    // Letter case and slash direction do not matter to the comparison, but the folder and the
    // number in the file name do: 43 is refused where 42 is expected.
    const struct {
        std::wstring own;
        std::wstring copy;
        std::wstring given;
        std::string refusal;
    } cases[] = {
        {copy, copy, kept, ""},
        {L"c:/users/ANN/appdata/local/temp/norvale.installer.removal-42.exe", copy, kept, ""},
        {L"C:\\Users\\ann\\Downloads\\Norvale.Installer.removal-42.exe", copy, kept,
         NotTheFinishingCopyText(copyText)},
        {L"C:\\Users\\ann\\AppData\\Local\\Temp\\Norvale.Installer.removal-43.exe", copy, kept,
         NotTheFinishingCopyText(copyText)},
        {copy, L"", kept, NotTheFinishingCopyText("")},  // no temporary folder known
        {copy, copy, L"C:\\Users\\bob\\AppData\\Roaming\\Norvale\\Products\\installer\\Norvale.Installer.exe",
         NotTheKeptProgramText(
             "C:\\Users\\bob\\AppData\\Roaming\\Norvale\\Products\\installer\\Norvale.Installer.exe",
             keptText)},
        {copy, copy, L"C:\\Windows\\System32", NotTheKeptProgramText("C:\\Windows\\System32", keptText)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckFinishingCopy(c.own, c.copy, c.given, kept), c.refusal)
            << WideToUtf8(c.own) << " " << WideToUtf8(c.given);
    }
    // An unknown kept program is refused even though the copy itself is in the right place.
    EXPECT_EQ(CheckFinishingCopy(copy, copy, kept, L""), NotTheKeptProgramText(keptText, ""));
}

// The files the system deletes or renames at its next start, as the registry lists them.
std::wstring PendingRenames() {
    wchar_t data[32768] = {};
    // The size is in bytes and holds back two characters, 65,536 - 4 = 65,532, so the zero-filled
    // buffer still ends in two nulls after a full read.
    DWORD size = sizeof(data) - 2 * sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                     L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, data,
                     &size) != ERROR_SUCCESS) {
        // A missing value reads as an empty list, which the searches below treat as "no entry".
        return {};
    }
    // Built with an explicit length because the list has nulls between its strings; a plain
    // conversion would stop at the first one.
    return std::wstring(data, size / sizeof(wchar_t));
}

// Takes the entries of `path` out of the list again (the file goes with the test's folder).
void ForgetPendingRename(const std::wstring& path) {
    const std::wstring all = PendingRenames();
    std::vector<std::wstring> items;
    // Splits at each null and keeps empty strings, since the second string of a pair is empty when
    // the file is to be deleted. "A\0\0" becomes "A" and "".
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find(L'\0', at);
        items.push_back(all.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
        at = end == std::wstring::npos ? all.size() : end + 1;
    }
    std::wstring kept;
    // Entries come in pairs of source and target, so the loop moves by two to keep them aligned.
    // An empty source is only the list's closing null.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        // A match on part of the source is enough, so the caller can pass just the file name; the
        // stored paths carry a prefix.
        if (items[i].empty() || items[i].find(path) != std::wstring::npos) {
            continue;
        }
        kept += items[i] + L'\0' + items[i + 1] + L'\0';
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                      KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        return;
    }
    // With no pairs left the value is removed rather than stored empty.
    if (kept.empty()) {
        RegDeleteValueW(key, L"PendingFileRenameOperations");
    } else {
        // Each string already ends in a null; this extra one ends the list, as REG_MULTI_SZ needs.
        kept += L'\0';
        RegSetValueExW(key, L"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                       reinterpret_cast<const BYTE*>(kept.data()),
                       static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

TEST(FinishingModeTest, TheDeletionAtRestartIsAskedOnlyForAPlainFileReachedThroughNoLink) {
    TempFolder root;
    ASSERT_TRUE(root.WriteFile(L"Norvale.Installer.removal-7.exe", "the finishing copy"));
    const std::wstring copy = root.Join(L"Norvale.Installer.removal-7.exe");
    const std::wstring leaf = L"Norvale.Installer.removal-7.exe";
    // What the handle shows when Windows would have followed a link (Wine makes none).
    const struct {
        const char* name;
        std::function<void(HandleFacts&)> facts;
    } links[] = {{"the file is a link",
                  [](HandleFacts& f) {
                      f.attributes |= kAttributeReparsePoint;
                      f.reparseTag = 0xA000000C | kReparseTagNameSurrogate;
                  }},
                 {"a junction on the way",
                  [](HandleFacts& f) { f.finalPath = L"\\\\?\\C:\\Windows\\System32\\x.exe"; }},
                 {"a second name", [](HandleFacts& f) {
                      f.linkCountKnown = true;
                      // Two links mean that the same file can be reached by another name, so
                      // deleting this one would not remove the file.
                      f.linkCount = 2;
                  }}};
    for (const auto& link : links) {
        SCOPED_TRACE(link.name);
        SetHandleFactsHookForTests(link.facts);
        EXPECT_FALSE(MarkForDeletionAtRestart(copy));
        // Cleared before the next step, or the altered facts would also make the plain file at the
        // end be refused.
        SetHandleFactsHookForTests({});
        EXPECT_EQ(PendingRenames().find(leaf), std::wstring::npos);
    }
    EXPECT_FALSE(MarkForDeletionAtRestart(root.Join(L"missing.exe")));
    // The same file that was refused three times is accepted now, which shows that the altered
    // facts caused the refusals.
    EXPECT_TRUE(MarkForDeletionAtRestart(copy));
    EXPECT_NE(PendingRenames().find(leaf), std::wstring::npos);
    // The entry is real and would outlive the test, so it is taken out at once.
    ForgetPendingRename(leaf);
    EXPECT_EQ(PendingRenames().find(leaf), std::wstring::npos);
}

}  // namespace
}  // namespace nv
