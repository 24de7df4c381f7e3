#include "foundation/file_handles.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const char kTail[] =
    ". Running as administrator, the installer follows no link in your folders, so it stopped there.";

OwnedFileHandle OpenForCheck(const std::wstring& path, bool asFolder, DWORD extra = 0) {
    return OwnedFileHandle(
        OpenNoFollow(path, SYNCHRONIZE | FILE_READ_ATTRIBUTES | extra, kShareAll, OPEN_EXISTING, asFolder));
}

std::string Compare(const std::wstring& path) {
    return WideToUtf8(NormalizeFinalPath(CanonicalLongPath(path)));
}

class FileHandlesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp.Path().empty());
        ClearRefusalText();
    }
    void TearDown() override {
        SetHandleFactsHookForTests(nullptr);
        ClearRefusalText();
    }
    TempFolder temp;
};

TEST_F(FileHandlesTest, UnusablePathsFailBeforeAnyOpen) {
    const std::wstring withNul = temp.Join(std::wstring(L"a\0b", 3));
    for (const std::wstring& path : {std::wstring(), withNul}) {
        SetLastError(0);
        EXPECT_EQ(OpenNoFollow(path, GENERIC_READ, kShareAll, OPEN_ALWAYS, false), InvalidFileHandle());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    }
    // OPEN_ALWAYS would have made "a" had the text reached the system cut at the NUL.
    EXPECT_FALSE(temp.Exists(L"a"));
}

TEST_F(FileHandlesTest, PlainFileAndFolderPassTheirKindAndFailTheOther) {
    ASSERT_TRUE(temp.WriteFile(L"f.txt", "x"));
    ASSERT_TRUE(temp.MakeFolder(L"d"));
    struct Case {
        std::wstring name;
        bool folder;
        PathKind kind;
        bool ok;
        DWORD error;
    };
    const Case cases[] = {
        {L"f.txt", false, PathKind::File, true, 0},
        {L"f.txt", false, PathKind::Either, true, 0},
        {L"f.txt", false, PathKind::Folder, false, ERROR_DIRECTORY},
        {L"d", true, PathKind::Folder, true, 0},
        {L"d", true, PathKind::Either, true, 0},
        {L"d", true, PathKind::File, false, 336 /* ERROR_DIRECTORY_NOT_SUPPORTED */},
    };
    for (const Case& c : cases) {
        OwnedFileHandle h = OpenForCheck(temp.Join(c.name), c.folder);
        ASSERT_TRUE(h.Valid());
        EXPECT_EQ(CheckOpenedHandle(h.Get(), temp.Join(c.name), c.kind), c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(LastRefusalText(), "");  // a kind mismatch is no refusal
    }
}

TEST_F(FileHandlesTest, OtherSpellingsOfTheSamePathPass) {
    ASSERT_TRUE(temp.MakeFolder(L"LongFolderName"));
    ASSERT_TRUE(temp.WriteFile(L"LongFolderName\\LongFileName.txt", "x"));
    const std::wstring path = temp.Join(L"LongFolderName\\LongFileName.txt");
    std::wstring upper = path;
    for (auto& c : upper)
        c = static_cast<wchar_t>(towupper(c));
    wchar_t shortBuffer[MAX_PATH];
    const DWORD got = GetShortPathNameW(path.c_str(), shortBuffer, MAX_PATH);
    ASSERT_GT(got, 0u);
    const std::wstring shortPath(shortBuffer, got);
    std::vector<std::wstring> spellings = {
        upper, shortPath, temp.Join(L"LongFolderName\\..\\LongFolderName\\LongFileName.txt")};
    for (const std::wstring& spelling : spellings) {
        OwnedFileHandle h = OpenForCheck(spelling, false);
        ASSERT_TRUE(h.Valid()) << WideToUtf8(spelling);
        EXPECT_TRUE(CheckOpenedHandle(h.Get(), spelling, PathKind::File)) << WideToUtf8(spelling);
        EXPECT_EQ(LastRefusalText(), "");
    }
}

TEST_F(FileHandlesTest, HardLinkedFileIsRefusedByEitherName) {
    ASSERT_TRUE(temp.WriteFile(L"first.txt", "shared"));
    ASSERT_TRUE(CreateHardLinkW(temp.Join(L"second.txt").c_str(), temp.Join(L"first.txt").c_str(), nullptr));
    for (const std::wstring name : {L"first.txt", L"second.txt"}) {
        ClearRefusalText();
        OwnedFileHandle h = OpenForCheck(temp.Join(name), false);
        ASSERT_TRUE(h.Valid());
        EXPECT_FALSE(CheckOpenedHandle(h.Get(), temp.Join(name), PathKind::File));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(LastRefusalText(),
                  "Refused: " + WideToUtf8(temp.Join(name)) + " has a second name (a hard link)" + kTail);
    }
}

TEST_F(FileHandlesTest, LinkOnTheWayIsRefusedAndNamesTheTarget) {
    TempFolder outside;
    ASSERT_TRUE(outside.WriteFile(L"inside.txt", "x"));
    ASSERT_TRUE(MakeLinuxLink(outside.Path(), temp.Join(L"link")));
    const std::wstring through = temp.Join(L"link\\inside.txt");
    {
        OwnedFileHandle h = OpenForCheck(through, false);
        ASSERT_TRUE(h.Valid());
        EXPECT_FALSE(CheckOpenedHandle(h.Get(), through, PathKind::File));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(LastRefusalText(), "Refused: " + WideToUtf8(through) +
                                         " is reached through a link on the way (Windows opens " +
                                         Compare(outside.Join(L"inside.txt")) + " for it)" + kTail);
    }
    // After a failed open below the link, the explanation checks the parent and names the link.
    ClearRefusalText();
    const std::wstring missing = temp.Join(L"link\\missing.txt");
    SetLastError(ERROR_FILE_NOT_FOUND);
    ExplainFailedOpen(missing);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(LastRefusalText(), "Refused: " + WideToUtf8(temp.Join(L"link")) +
                                     " is reached through a link on the way (Windows opens " +
                                     Compare(outside.Path()) + " for it)" + kTail);
    ASSERT_TRUE(RemoveLinuxLink(temp.Join(L"link")));
    EXPECT_TRUE(outside.Exists(L"inside.txt"));
}

TEST_F(FileHandlesTest, ReparsePointOnTheHandleIsRefusedUnlessAPlaceholderFolder) {
    ASSERT_TRUE(temp.MakeFolder(L"d"));
    ASSERT_TRUE(temp.WriteFile(L"f", "x"));
    struct Case {
        std::wstring name;
        bool folder;
        std::uint32_t tag;
        bool refused;
    };
    const Case cases[] = {
        {L"d", true, 0xA0000003 /* junction */, true},
        {L"d", true, 0x9000001A /* cloud placeholder */, false},
        {L"f", false, 0x80000013 /* any tag on a file */, true},
    };
    for (const Case& c : cases) {
        ClearRefusalText();
        SetHandleFactsHookForTests([&](HandleFacts& facts) {
            facts.attributes |= kAttributeReparsePoint;
            facts.reparseTag = c.tag;
        });
        OwnedFileHandle h = OpenForCheck(temp.Join(c.name), c.folder);
        ASSERT_TRUE(h.Valid());
        EXPECT_EQ(CheckOpenedHandle(h.Get(), temp.Join(c.name), PathKind::Either), !c.refused);
        EXPECT_EQ(LastRefusalText(), c.refused ? "Refused: " + WideToUtf8(temp.Join(c.name)) +
                                                     " is a link (a junction or a symbolic link)" + kTail
                                               : "");
    }
}

TEST_F(FileHandlesTest, CanonicalLongPathAndSameFileOrFolder) {
    ASSERT_TRUE(temp.MakeFolder(L"Existing Folder"));
    wchar_t shortBuffer[MAX_PATH];
    const DWORD got = GetShortPathNameW(temp.Join(L"Existing Folder").c_str(), shortBuffer, MAX_PATH);
    ASSERT_GT(got, 0u);
    // The part that exists gets its long form; the two missing components stay as written.
    EXPECT_EQ(CanonicalLongPath(std::wstring(shortBuffer, got) + L"\\Missing1\\MISSING2\\"),
              temp.Join(L"Existing Folder\\Missing1\\MISSING2"));
    EXPECT_EQ(CanonicalLongPath(L""), L"");

    std::wstring lowered = temp.Join(L"existing folder\\");
    for (auto& c : lowered)
        c = static_cast<wchar_t>(towlower(c));
    EXPECT_TRUE(IsSameFileOrFolder(temp.Join(L"Existing Folder\\sub\\..\\"), lowered));
    EXPECT_FALSE(IsSameFileOrFolder(temp.Join(L"Existing Folder"), temp.Join(L"Other")));
    EXPECT_FALSE(IsSameFileOrFolder(L"", L""));
}

TEST_F(FileHandlesTest, DeleteOnCloseRemovesFilesReadOnlyFilesAndOnlyEmptyFolders) {
    ASSERT_TRUE(temp.WriteFile(L"plain", "x"));
    ASSERT_TRUE(temp.WriteFile(L"readonly", "x"));
    ASSERT_TRUE(SetFileAttributesW(temp.Join(L"readonly").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(temp.MakeFolder(L"empty"));
    ASSERT_TRUE(temp.MakeFolder(L"full"));
    ASSERT_TRUE(temp.WriteFile(L"full\\child", "x"));
    struct Case {
        std::wstring name;
        bool folder;
        bool gone;
    };
    const Case cases[] = {
        {L"plain", false, true}, {L"readonly", false, true}, {L"empty", true, true}, {L"full", true, false}};
    for (const Case& c : cases) {
        {
            OwnedFileHandle h = OpenForCheck(temp.Join(c.name), c.folder, DELETE | FILE_WRITE_ATTRIBUTES);
            ASSERT_TRUE(h.Valid());
            EXPECT_EQ(DeleteOnClose(h.Get(), true), c.gone) << WideToUtf8(c.name);
        }
        EXPECT_EQ(temp.Exists(c.name), !c.gone) << WideToUtf8(c.name);
    }
    EXPECT_TRUE(temp.Exists(L"full\\child"));
}

TEST_F(FileHandlesTest, RenameByHandleThroughTheCheckedParent) {
    ASSERT_TRUE(temp.WriteFile(L"a", "A"));
    ASSERT_TRUE(temp.WriteFile(L"b", "B"));
    ASSERT_TRUE(temp.MakeFolder(L"sub"));
    OwnedFileHandle h = OpenForCheck(temp.Join(L"a"), true, DELETE);
    ASSERT_TRUE(h.Valid());

    EXPECT_FALSE(RenameByHandle(h.Get(), L"leafonly", false));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_FALSE(RenameByHandle(h.Get(), temp.Path() + L"\\", false));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));

    EXPECT_FALSE(RenameByHandle(h.Get(), temp.Join(L"b"), false));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(temp.ReadFile(L"a"), "A");
    EXPECT_EQ(temp.ReadFile(L"b"), "B");

    ASSERT_TRUE(RenameByHandle(h.Get(), temp.Join(L"sub\\moved"), false));
    EXPECT_FALSE(temp.Exists(L"a"));
    ASSERT_TRUE(RenameByHandle(h.Get(), temp.Join(L"b"), true)) << GetLastError();
    EXPECT_EQ(temp.ReadFile(L"b"), "A");
    EXPECT_FALSE(temp.Exists(L"sub\\moved"));

    // Directly under a drive root the parent is the root with its backslash.
    const std::wstring drive = temp.Path().substr(0, 2);
    const std::wstring atRoot = drive + L"\\nv-rename-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(RenameByHandle(h.Get(), atRoot, false)) << GetLastError();
    EXPECT_TRUE(IsRegularFile(atRoot));
    ASSERT_TRUE(RenameByHandle(h.Get(), temp.Join(L"back"), false));
    EXPECT_FALSE(IsRegularFile(atRoot));
    EXPECT_EQ(temp.ReadFile(L"back"), "A");
}

TEST_F(FileHandlesTest, RenameRefusesAParentOrTargetThatIsALink) {
    TempFolder outside;
    ASSERT_TRUE(outside.WriteFile(L"target.txt", "keep"));
    ASSERT_TRUE(temp.WriteFile(L"mine", "M"));
    ASSERT_TRUE(MakeLinuxLink(outside.Path(), temp.Join(L"link")));
    OwnedFileHandle h = OpenForCheck(temp.Join(L"mine"), false, DELETE);
    ASSERT_TRUE(h.Valid());
    EXPECT_FALSE(RenameByHandle(h.Get(), temp.Join(L"link\\target.txt"), true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_NE(LastRefusalText().find("Refused: " + WideToUtf8(temp.Join(L"link")) +
                                     " is reached through a link on the way"),
              std::string::npos);
    h.Reset();
    ASSERT_TRUE(RemoveLinuxLink(temp.Join(L"link")));
    EXPECT_EQ(outside.ReadFile(L"target.txt"), "keep");
    EXPECT_EQ(temp.ReadFile(L"mine"), "M");
}

TEST_F(FileHandlesTest, ListingGivesEveryEntryWithItsFileIdAcrossBatches) {
    // Enough long names to need several 64 KiB batches.
    std::set<std::wstring> expected;
    const std::wstring pad(100, L'n');
    for (int i = 0; i < 600; ++i) {
        std::wstring name = pad + std::to_wstring(i);
        ASSERT_TRUE(temp.WriteFile(name, "x"));
        expected.insert(name);
    }
    ASSERT_TRUE(temp.MakeFolder(L"folder"));
    expected.insert(L"folder");
    OwnedFileHandle h = OpenForCheck(temp.Path(), true, FILE_LIST_DIRECTORY);
    ASSERT_TRUE(h.Valid());
    std::vector<FolderEntry> entries;
    ASSERT_TRUE(ListFolderByHandle(h.Get(), entries));
    std::set<std::wstring> seen;
    for (const FolderEntry& e : entries) {
        EXPECT_TRUE(seen.insert(e.name).second) << WideToUtf8(e.name);
        EXPECT_EQ((e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, e.name == L"folder");
    }
    EXPECT_EQ(seen, expected);
    // The file id is the one the opened entry reports.
    for (const FolderEntry& e : entries) {
        if (e.name != L"folder" && e.name != pad + L"7")
            continue;
        OwnedFileHandle child = OpenForCheck(temp.Join(e.name), true);
        BY_HANDLE_FILE_INFORMATION info{};
        ASSERT_TRUE(GetFileInformationByHandle(child.Get(), &info));
        EXPECT_EQ((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, e.fileId);
    }
    // A second listing through the same handle starts again at the beginning.
    std::vector<FolderEntry> again;
    ASSERT_TRUE(ListFolderByHandle(h.Get(), again));
    EXPECT_EQ(again.size(), entries.size());
}

}  // namespace
}  // namespace nv
