#include "foundation/safe_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "foundation/text.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

const char kTail[] =
    ". Running as administrator, the installer follows no link in your folders, so it stopped there.";

std::string Refusal(const std::wstring& path, const std::string& reason) {
    return "Refused: " + WideToUtf8(path) + " " + reason + kTail;
}

std::string OnTheWay(const std::wstring& path, const std::wstring& opened) {
    return Refusal(path, "is reached through a link on the way (Windows opens " +
                             WideToUtf8(NormalizeFinalPath(CanonicalLongPath(opened))) + " for it)");
}

std::string Big() {
    std::string bytes(200 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131) % 251);
    return bytes;
}

// Makes the folder or file at `path` look like a junction to the layer's checks.
void PretendLink(const std::wstring& path) {
    const std::wstring form = NormalizeFinalPath(CanonicalLongPath(path));
    SetHandleFactsHookForTests([form](HandleFacts& facts) {
        if (NormalizeFinalPath(facts.finalPath) != form)
            return;
        facts.attributes |= kAttributeReparsePoint;
        facts.reparseTag = 0xA0000003;
    });
}

// Runs every test in the plain form (not elevated) and in the strict form (elevated).
class SafeFileTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp.Path().empty());
        SetElevationOverrideForTests(GetParam());
        ASSERT_EQ(IsStrictMode(), GetParam());
        ClearRefusalText();
    }
    void TearDown() override {
        SetHandleFactsHookForTests(nullptr);
        SetElevationOverrideForTests(std::nullopt);
        ClearRefusalText();
    }
    bool Strict() const { return GetParam(); }
    bool HardLink(const std::wstring& existing, const std::wstring& second) {
        return CreateHardLinkW(temp.Join(second).c_str(), temp.Join(existing).c_str(), nullptr) != FALSE;
    }
    TempFolder temp;
};

INSTANTIATE_TEST_SUITE_P(Modes, SafeFileTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Strict" : "Plain";
                         });

TEST_P(SafeFileTest, OpenKindsCreateOpenAndTruncate) {
    struct Case {
        OpenKind kind;
        bool existsBefore;
        bool opens;
        DWORD error;
        const char* contentAfter;  // nullptr: no file
    };
    const Case cases[] = {
        {OpenKind::CreateNew, false, true, 0, ""},
        {OpenKind::CreateNew, true, false, ERROR_FILE_EXISTS, "old"},
        {OpenKind::OpenExisting, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OpenKind::OpenExisting, true, true, 0, "old"},
        {OpenKind::OpenAlways, false, true, 0, ""},
        {OpenKind::OpenAlways, true, true, 0, "old"},
        {OpenKind::CreateAlways, false, true, 0, ""},
        {OpenKind::CreateAlways, true, true, 0, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::wstring name = L"f" + std::to_wstring(n++);
        if (c.existsBefore) {
            ASSERT_TRUE(temp.WriteFile(name, "old"));
        }
        FileHandle h = SafeOpenFile(temp.Join(name), GENERIC_READ | GENERIC_WRITE, 0, c.kind);
        const DWORD error = GetLastError();
        EXPECT_EQ(h != InvalidFileHandle(), c.opens) << n;
        if (!c.opens) {
            EXPECT_EQ(error, c.error) << n;
        }
        CloseIfValid(h);
        EXPECT_EQ(temp.ReadFile(name),
                  c.contentAfter ? std::optional<std::string>(c.contentAfter) : std::nullopt)
            << n;
        EXPECT_EQ(LastRefusalText(), "");
    }
}

TEST_P(SafeFileTest, HardLinkedFileIsRefusedOnlyWhenStrict) {
    ASSERT_TRUE(temp.WriteFile(L"a", "content"));
    ASSERT_TRUE(HardLink(L"a", L"b"));
    FileHandle h = SafeOpenFile(temp.Join(L"b"), GENERIC_WRITE, 0, OpenKind::CreateAlways);
    if (Strict()) {
        EXPECT_EQ(h, InvalidFileHandle());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(LastRefusalText(), Refusal(temp.Join(L"b"), "has a second name (a hard link)"));
        EXPECT_EQ(RefusalOr("Could not write."), LastRefusalText());
        EXPECT_EQ(temp.ReadFile(L"a"), "content");
    } else {
        EXPECT_NE(h, InvalidFileHandle());
        EXPECT_EQ(RefusalOr("Could not write."), "Could not write.");
    }
    CloseIfValid(h);

    // The other operations refuse it too (strict) or act on it (plain).
    std::string bytes;
    EXPECT_EQ(SafeReadFile(temp.Join(L"a"), bytes), !Strict());
    EXPECT_EQ(SafeCopyFile(temp.Join(L"a"), temp.Join(L"copy"), false), !Strict());
    EXPECT_EQ(temp.Exists(L"copy"), !Strict());
    EXPECT_EQ(SafeDeleteFile(temp.Join(L"a")), !Strict());
    EXPECT_EQ(temp.Exists(L"a"), Strict());
    EXPECT_TRUE(temp.Exists(L"b"));
    if (Strict()) {
        EXPECT_EQ(LastRefusalText(), Refusal(temp.Join(L"a"), "has a second name (a hard link)"));
    }
}

TEST_P(SafeFileTest, CreatingThroughALinkOnTheWay) {
    TempFolder outside;
    ASSERT_TRUE(MakeLinuxLink(outside.Path(), temp.Join(L"link")));
    const std::wstring through = temp.Join(L"link\\new.txt");
    FileHandle h = SafeOpenFile(through, GENERIC_WRITE, 0, OpenKind::CreateNew);
    if (Strict()) {
        EXPECT_EQ(h, InvalidFileHandle());
        EXPECT_EQ(LastRefusalText(), OnTheWay(through, outside.Join(L"new.txt")));
        EXPECT_FALSE(outside.Exists(L"new.txt"));  // the file it made in the target went again
        // Folders below the link are not made either.
        EXPECT_FALSE(SafeMakeFolders(temp.Join(L"link\\x\\y")));
        EXPECT_EQ(LastRefusalText(), OnTheWay(temp.Join(L"link"), outside.Path()));
        EXPECT_FALSE(outside.Exists(L"x"));
    } else {
        EXPECT_NE(h, InvalidFileHandle());
    }
    CloseIfValid(h);
    ASSERT_TRUE(RemoveLinuxLink(temp.Join(L"link")));
}

TEST_P(SafeFileTest, AtomicWriteReplacesWholeAndLeavesNoNewFile) {
    const std::wstring path = temp.Join(L"state.json");
    ASSERT_TRUE(WriteFileAtomically(path, "first"));
    EXPECT_EQ(temp.ReadFile(L"state.json"), "first");
    // A leftover from an earlier crash does not get in the way.
    ASSERT_TRUE(temp.WriteFile(L"state.json.new", "leftover from a crash"));
    ASSERT_TRUE(WriteFileAtomically(path, Big()));
    EXPECT_EQ(temp.ReadFile(L"state.json"), Big());
    EXPECT_FALSE(temp.Exists(L"state.json.new"));
    ASSERT_TRUE(WriteFileAtomically(path, ""));
    EXPECT_EQ(temp.ReadFile(L"state.json"), "");
    EXPECT_FALSE(temp.Exists(L"state.json.new"));
}

TEST_P(SafeFileTest, AtomicWriteFailureLeavesTheTargetUntouched) {
    // A folder where the file should go: the move over it fails.
    ASSERT_TRUE(temp.MakeFolder(L"target"));
    EXPECT_FALSE(WriteFileAtomically(temp.Join(L"target"), "x"));
    EXPECT_TRUE(temp.IsFolder(L"target"));
    EXPECT_FALSE(temp.Exists(L"target.new"));
    // Another writer holding the ".new" open without sharing makes the second writer fail.
    const std::wstring path = temp.Join(L"busy");
    ASSERT_TRUE(temp.WriteFile(L"busy", "old"));
    HANDLE holder =
        CreateFileW((path + L".new").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteFileAtomically(path, "new"));
    CloseHandle(holder);
    EXPECT_EQ(temp.ReadFile(L"busy"), "old");
}

TEST_P(SafeFileTest, AtomicWriteOntoALinkIsRefusedWhenStrict) {
    TempFolder outside;
    ASSERT_TRUE(outside.WriteFile(L"real.txt", "theirs"));
    ASSERT_TRUE(MakeLinuxLink(outside.Join(L"real.txt"), temp.Join(L"linked.txt")));
    if (Strict()) {
        EXPECT_FALSE(WriteFileAtomically(temp.Join(L"linked.txt"), "ours"));
        EXPECT_EQ(LastRefusalText(), OnTheWay(temp.Join(L"linked.txt"), outside.Join(L"real.txt")));
        EXPECT_FALSE(temp.Exists(L"linked.txt.new"));
        EXPECT_EQ(outside.ReadFile(L"real.txt"), "theirs");
        EXPECT_EQ(temp.ReadFile(L"linked.txt"), "theirs");  // the link is still there
    }
    ASSERT_TRUE(RemoveLinuxLink(temp.Join(L"linked.txt")));
    if (!Strict())
        return;
    // A link that Windows shows as such (a reparse point) gets the link sentence.
    ASSERT_TRUE(temp.WriteFile(L"shown.txt", "theirs"));
    PretendLink(temp.Join(L"shown.txt"));
    EXPECT_FALSE(WriteFileAtomically(temp.Join(L"shown.txt"), "ours"));
    EXPECT_EQ(LastRefusalText(),
              Refusal(temp.Join(L"shown.txt"), "is a link (a junction or a symbolic link)"));
    EXPECT_EQ(temp.ReadFile(L"shown.txt"), "theirs");
    EXPECT_FALSE(temp.Exists(L"shown.txt.new"));
}

TEST_P(SafeFileTest, ReadersGiveTheWholeFile) {
    ASSERT_TRUE(temp.WriteFile(L"big", Big()));
    std::string bytes = "stale";
    ASSERT_TRUE(SafeReadFile(temp.Join(L"big"), bytes));
    EXPECT_TRUE(bytes == Big());
    ASSERT_TRUE(ReadWholeFile(temp.Join(L"big"), bytes));
    EXPECT_TRUE(bytes == Big());
    ASSERT_TRUE(temp.WriteFile(L"empty", ""));
    ASSERT_TRUE(SafeReadFile(temp.Join(L"empty"), bytes));
    EXPECT_EQ(bytes, "");
    bytes = "stale";
    EXPECT_FALSE(SafeReadFile(temp.Join(L"missing"), bytes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(bytes, "");
    EXPECT_FALSE(ReadWholeFile(temp.Join(L"missing"), bytes));
}

TEST(ReadAllFromHandle, AReadThatFailsPartWayIsAFailure) {
    // A pipe whose writer went away after 100 KiB: the read after the data fails (a broken pipe),
    // which must never pass for the end of a shorter file.
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 256 * 1024));
    const std::string data(100 * 1024, 'p');
    std::thread writer([&] {
        WriteAll(writeEnd, data);
        CloseHandle(writeEnd);
    });
    std::string bytes = "stale";
    EXPECT_FALSE(ReadAllFromHandle(readEnd, bytes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(bytes, "");
    writer.join();
    CloseHandle(readEnd);
}

TEST_P(SafeFileTest, ReadWholeFileStaysPlainInStrictMode) {
    ASSERT_TRUE(temp.WriteFile(L"a", "abc"));
    ASSERT_TRUE(HardLink(L"a", L"b"));
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(temp.Join(L"a"), bytes));
    EXPECT_EQ(bytes, "abc");
}

TEST_P(SafeFileTest, DeleteAndRemoveFolder) {
    ASSERT_TRUE(temp.WriteFile(L"f", "x"));
    ASSERT_TRUE(temp.MakeFolder(L"empty"));
    ASSERT_TRUE(temp.MakeFolder(L"full"));
    ASSERT_TRUE(temp.WriteFile(L"full\\child", "x"));
    EXPECT_TRUE(SafeDeleteFile(temp.Join(L"f")));
    EXPECT_FALSE(temp.Exists(L"f"));
    EXPECT_FALSE(SafeDeleteFile(temp.Join(L"f")));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(SafeRemoveFolder(temp.Join(L"empty")));
    EXPECT_FALSE(temp.Exists(L"empty"));
    EXPECT_FALSE(SafeRemoveFolder(temp.Join(L"full")));
    EXPECT_TRUE(temp.Exists(L"full\\child"));
    EXPECT_EQ(LastRefusalText(), "");
}

TEST_P(SafeFileTest, MoveFilesAndFolders) {
    ASSERT_TRUE(temp.WriteFile(L"a", "A"));
    ASSERT_TRUE(temp.WriteFile(L"b", "B"));
    ASSERT_TRUE(temp.MakeFolder(L"dir\\inner"));
    EXPECT_FALSE(SafeMove(temp.Join(L"a"), temp.Join(L"b"), false));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(temp.ReadFile(L"a"), "A");
    EXPECT_EQ(temp.ReadFile(L"b"), "B");
    ASSERT_TRUE(SafeMove(temp.Join(L"a"), temp.Join(L"b"), true)) << GetLastError();
    EXPECT_EQ(temp.ReadFile(L"b"), "A");
    EXPECT_FALSE(temp.Exists(L"a"));
    ASSERT_TRUE(SafeMove(temp.Join(L"dir"), temp.Join(L"dir.old"), false));
    EXPECT_TRUE(temp.IsFolder(L"dir.old\\inner"));
    EXPECT_FALSE(temp.Exists(L"dir"));
    EXPECT_FALSE(SafeMove(temp.Join(L"missing"), temp.Join(L"x"), false));
}

TEST_P(SafeFileTest, CopyWholeFilesAndRespectReplace) {
    ASSERT_TRUE(temp.WriteFile(L"src", Big()));
    ASSERT_TRUE(temp.WriteFile(L"existing", "keep"));
    ASSERT_TRUE(SafeCopyFile(temp.Join(L"src"), temp.Join(L"copy"), false));
    EXPECT_EQ(temp.ReadFile(L"copy"), Big());
    EXPECT_FALSE(SafeCopyFile(temp.Join(L"src"), temp.Join(L"existing"), false));
    EXPECT_EQ(temp.ReadFile(L"existing"), "keep");
    ASSERT_TRUE(SafeCopyFile(temp.Join(L"src"), temp.Join(L"existing"), true));
    EXPECT_EQ(temp.ReadFile(L"existing"), Big());
    EXPECT_FALSE(SafeCopyFile(temp.Join(L"missing"), temp.Join(L"c2"), true));
    EXPECT_FALSE(temp.Exists(L"c2"));
}

TEST_P(SafeFileTest, MakeFoldersSucceedsOnlyWithAFolderThere) {
    EXPECT_TRUE(SafeMakeFolders(temp.Join(L"one\\two\\three")));
    EXPECT_TRUE(temp.IsFolder(L"one\\two\\three"));
    EXPECT_TRUE(SafeMakeFolders(temp.Join(L"one\\two\\three")));  // already there
    EXPECT_TRUE(SafeMakeFolders(temp.Path()));
    EXPECT_FALSE(SafeMakeFolders(L""));

    ASSERT_TRUE(temp.WriteFile(L"file", "x"));
    EXPECT_FALSE(SafeMakeFolders(temp.Join(L"file")));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_EQ(LastRefusalText(), "");
    EXPECT_FALSE(SafeMakeFolders(temp.Join(L"file\\below")));
    EXPECT_EQ(temp.ReadFile(L"file"), "x");
}

TEST_P(SafeFileTest, MakeFoldersUnderALinkedAncestor) {
    ASSERT_TRUE(temp.MakeFolder(L"shown"));
    PretendLink(temp.Join(L"shown"));
    const bool made = SafeMakeFolders(temp.Join(L"shown\\a\\b"));
    EXPECT_EQ(made, !Strict());
    EXPECT_EQ(temp.Exists(L"shown\\a"), !Strict());
    if (Strict()) {
        EXPECT_EQ(LastRefusalText(),
                  Refusal(temp.Join(L"shown"), "is a link (a junction or a symbolic link)"));
    }
}

TEST_P(SafeFileTest, PathsLongerThan260Characters) {
    // Wine answers no final path beyond 260 characters (error 234), so strict mode refuses there.
    if (Strict())
        return;
    std::wstring relative;
    for (int i = 0; i < 12; ++i)
        relative += (i ? L"\\" : L"") + std::wstring(24, static_cast<wchar_t>(L'a' + i));
    const std::wstring folder = temp.Join(relative);
    ASSERT_GT(folder.size(), 300u);
    ASSERT_TRUE(SafeMakeFolders(folder)) << GetLastError();
    const std::wstring file = folder + L"\\state.json";
    ASSERT_TRUE(WriteFileAtomically(file, "deep")) << GetLastError();
    std::string bytes;
    ASSERT_TRUE(SafeReadFile(file, bytes));
    EXPECT_EQ(bytes, "deep");
    EXPECT_TRUE(SafeRemoveTree(temp.Join(std::wstring(24, L'a'))));
    EXPECT_FALSE(temp.Exists(std::wstring(24, L'a')));
}

TEST_P(SafeFileTest, RemoveTreeTakesEverythingBelow) {
    ASSERT_TRUE(temp.MakeFolder(L"tree\\a\\b\\c"));
    ASSERT_TRUE(temp.MakeFolder(L"tree\\empty"));
    ASSERT_TRUE(temp.WriteFile(L"tree\\top.txt", "x"));
    ASSERT_TRUE(temp.WriteFile(L"tree\\a\\b\\c\\deep.txt", Big()));
    ASSERT_TRUE(temp.WriteFile(L"tree\\a\\ro.txt", "x"));
    ASSERT_TRUE(SetFileAttributesW(temp.Join(L"tree\\a\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    // A file of the tree that has a second name outside it: only the tree's name goes.
    ASSERT_TRUE(temp.WriteFile(L"outside.txt", "shared"));
    ASSERT_TRUE(HardLink(L"outside.txt", L"tree\\a\\b\\linked.txt"));
    EXPECT_TRUE(SafeRemoveTree(temp.Join(L"tree")));
    EXPECT_FALSE(temp.Exists(L"tree"));
    EXPECT_EQ(temp.ReadFile(L"outside.txt"), "shared");
    EXPECT_TRUE(SafeRemoveTree(temp.Join(L"tree")));  // missing: nothing to do
    ASSERT_TRUE(temp.WriteFile(L"file", "x"));
    EXPECT_TRUE(SafeRemoveTree(temp.Join(L"file")));  // a file stays in place
    EXPECT_EQ(temp.ReadFile(L"file"), "x");
}

TEST_P(SafeFileTest, RemoveTreeNeverFollowsALinkOutOfTheTree) {
    TempFolder outside;
    ASSERT_TRUE(outside.MakeFolder(L"precious"));
    ASSERT_TRUE(outside.WriteFile(L"precious\\data.txt", "keep me"));
    ASSERT_TRUE(outside.WriteFile(L"file.txt", "keep me too"));
    ASSERT_TRUE(temp.MakeFolder(L"tree\\sub"));
    ASSERT_TRUE(temp.WriteFile(L"tree\\sub\\own.txt", "x"));
    ASSERT_TRUE(MakeLinuxLink(outside.Join(L"precious"), temp.Join(L"tree\\sub\\folderlink")));
    // Wine's DeleteFileW deletes the target of a Linux file link, so the plain form meets only the
    // folder link here (on Windows it deletes a file link as a link).
    if (Strict()) {
        ASSERT_TRUE(MakeLinuxLink(outside.Join(L"file.txt"), temp.Join(L"tree\\filelink")));
    }
    // The link itself named for removal: its target is not entered either.
    SafeRemoveTree(temp.Join(L"tree\\sub\\folderlink"));
    EXPECT_EQ(outside.ReadFile(L"precious\\data.txt"), "keep me");
    const bool removed = SafeRemoveTree(temp.Join(L"tree"));
    EXPECT_FALSE(removed);
    if (Strict()) {
        EXPECT_NE(LastRefusalText().find(" is reached through a link on the way (Windows opens "),
                  std::string::npos)
            << LastRefusalText();
    }
    EXPECT_EQ(outside.ReadFile(L"precious\\data.txt"), "keep me");
    EXPECT_EQ(outside.ReadFile(L"file.txt"), "keep me too");
    RemoveLinuxLink(temp.Join(L"tree\\sub\\folderlink"));
    if (Strict())
        RemoveLinuxLink(temp.Join(L"tree\\filelink"));
}

// The plain form sees Windows' own link attributes, which Wine cannot make: these run strict only.
class StrictSafeFileTest : public SafeFileTest {};
INSTANTIATE_TEST_SUITE_P(Modes, StrictSafeFileTest, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "Strict"; });

TEST_P(StrictSafeFileTest, RemoveTreeDeletesLinksWithoutEnteringThem) {
    ASSERT_TRUE(temp.MakeFolder(L"tree\\junction"));
    ASSERT_TRUE(temp.WriteFile(L"tree\\junction\\target-content.txt", "keep"));
    PretendLink(temp.Join(L"tree\\junction"));
    // Not entered: its content stays, so the link (a non-empty folder here) cannot go and the removal
    // ends false after its tries.
    EXPECT_FALSE(SafeRemoveTree(temp.Join(L"tree")));
    EXPECT_EQ(LastRefusalText(), "");
    EXPECT_EQ(temp.ReadFile(L"tree\\junction\\target-content.txt"), "keep");

    // The removed tree itself a link: refused at once, nothing removed.
    ASSERT_TRUE(temp.MakeFolder(L"linked"));
    ASSERT_TRUE(temp.WriteFile(L"linked\\x.txt", "keep"));
    PretendLink(temp.Join(L"linked"));
    EXPECT_FALSE(SafeRemoveTree(temp.Join(L"linked")));
    EXPECT_EQ(LastRefusalText(), Refusal(temp.Join(L"linked"), "is a link (a junction or a symbolic link)"));
    EXPECT_EQ(temp.ReadFile(L"linked\\x.txt"), "keep");
}

TEST_P(StrictSafeFileTest, RemoveTreeDeletesAnEmptyLinkedFolderAsALink) {
    ASSERT_TRUE(temp.MakeFolder(L"tree\\junction"));
    PretendLink(temp.Join(L"tree\\junction"));
    EXPECT_TRUE(SafeRemoveTree(temp.Join(L"tree")));
    EXPECT_FALSE(temp.Exists(L"tree"));
}

// Where the system lacks the newer delete disposition (Wine, older Windows) the read-only bit must
// be cleared before a delete; the bit belongs to the file, so a file that also has a name outside
// the tree keeps it (and the removal reports the entry it could not take).
TEST_P(StrictSafeFileTest, RemoveTreeLeavesTheAttributesOfAFileNamedOutside) {
    ASSERT_TRUE(temp.WriteFile(L"outside.txt", "shared"));
    ASSERT_TRUE(SetFileAttributesW(temp.Join(L"outside.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(temp.MakeFolder(L"tree"));
    ASSERT_TRUE(HardLink(L"outside.txt", L"tree\\linked.txt"));
    ASSERT_TRUE(temp.WriteFile(L"tree\\own.txt", "x"));
    ASSERT_TRUE(SetFileAttributesW(temp.Join(L"tree\\own.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    SafeRemoveTree(temp.Join(L"tree"));
    EXPECT_NE(GetFileAttributesW(temp.Join(L"outside.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(temp.ReadFile(L"outside.txt"), "shared");
    EXPECT_FALSE(temp.Exists(L"tree\\own.txt"));  // a file with one name still goes
    SetFileAttributesW(temp.Join(L"outside.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// An ancestor checked and then swapped for a link (here: moved away and a link put at its name)
// before the folder below it is made. The new folder must not appear at the link's target.
TEST_P(StrictSafeFileTest, MakeFoldersMakesNothingAtALinkSwappedInAfterTheCheck) {
    TempFolder outside;
    ASSERT_TRUE(temp.MakeFolder(L"parent"));
    const std::wstring parentForm = NormalizeFinalPath(CanonicalLongPath(temp.Join(L"parent")));
    bool swapped = false;
    bool madeAtTarget = false;
    SetHandleFactsHookForTests([&](HandleFacts& facts) {
        if (!swapped && NormalizeFinalPath(facts.finalPath) == parentForm) {
            swapped = MoveFileW(temp.Join(L"parent").c_str(), temp.Join(L"moved").c_str()) &&
                      MakeLinuxLink(outside.Path(), temp.Join(L"parent"));
        }
        madeAtTarget = madeAtTarget || outside.Exists(L"child");
    });
    SafeMakeFolders(temp.Join(L"parent\\child"));
    SetHandleFactsHookForTests(nullptr);
    ASSERT_TRUE(swapped);
    EXPECT_FALSE(madeAtTarget);
    EXPECT_FALSE(outside.Exists(L"child"));
    RemoveLinuxLink(temp.Join(L"parent"));
}

// A strict operation that refuses its path outright still clears the sentence of the one before.
TEST_P(StrictSafeFileTest, EveryOperationClearsTheRefusalTextFirst) {
    const std::wstring withNul(L"a\0b", 3);
    const std::function<bool(const std::wstring&)> operations[] = {
        [](const std::wstring& p) { return SafeMakeFolders(p); },
        [](const std::wstring& p) { return SafeRemoveTree(p); },
        [](const std::wstring& p) { return WriteFileAtomically(p, "x"); },
        [](const std::wstring& p) { return SafeDeleteFile(p); },
        [](const std::wstring& p) { return SafeRemoveFolder(p); },
        [](const std::wstring& p) { return SafeMove(p, p + L"2", false); },
        [](const std::wstring& p) { return SafeCopyFile(p, p + L"2", false); },
        [](const std::wstring& p) {
            std::string bytes;
            return SafeReadFile(p, bytes);
        },
    };
    for (const std::wstring& path : {std::wstring(), withNul}) {
        for (std::size_t i = 0; i < std::size(operations); ++i) {
            SetRefusalText("an earlier refusal");
            EXPECT_FALSE(operations[i](path)) << i;
            EXPECT_EQ(LastRefusalText(), "") << "operation " << i << ", path of " << path.size();
        }
    }
}

// The listing describes one folder while the names lead to other objects: what the walk meets when
// an entry was swapped (say for a link) after the listing. It stops at once and deletes nothing.
TEST(RemoveTreeByHandle, AnEntryThatIsNotTheListedOneStopsTheRemoval) {
    TempFolder temp;
    ASSERT_TRUE(temp.MakeFolder(L"listed"));
    ASSERT_TRUE(temp.WriteFile(L"listed\\entry", "listed"));
    ASSERT_TRUE(temp.MakeFolder(L"other"));
    ASSERT_TRUE(temp.WriteFile(L"other\\entry", "keep"));
    OwnedFileHandle h(
        OpenNoFollow(temp.Join(L"listed"), SYNCHRONIZE | DELETE | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, true));
    ASSERT_TRUE(h.Valid());
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(h.Get(), &info));
    struct Case {
        const wchar_t* walkedPath;  // where the walk opens the listed names
        std::uint32_t volumeSerial;
    };
    const Case cases[] = {
        {L"other", info.dwVolumeSerialNumber},       // another file under the same name
        {L"listed", info.dwVolumeSerialNumber + 1},  // the same file id, but on another volume
    };
    for (const Case& c : cases) {
        ClearRefusalText();
        EXPECT_FALSE(RemoveTreeByHandle(h.Get(), c.volumeSerial, temp.Join(c.walkedPath)));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(LastRefusalText(),
                  Refusal(temp.Join(std::wstring(c.walkedPath) + L"\\entry"),
                          "was changed while it was being removed (a link put in its place)"));
    }
    h.Reset();
    EXPECT_EQ(temp.ReadFile(L"listed\\entry"), "listed");
    EXPECT_EQ(temp.ReadFile(L"other\\entry"), "keep");
    ClearRefusalText();
}

TEST(StrictMode, ScopeAndElevationDecideTheForm) {
    TempFolder temp;
    SetElevationOverrideForTests(false);
    EXPECT_FALSE(IsElevated());
    EXPECT_FALSE(IsStrictMode());
    ASSERT_TRUE(temp.WriteFile(L"a", "x"));
    ASSERT_TRUE(CreateHardLinkW(temp.Join(L"b").c_str(), temp.Join(L"a").c_str(), nullptr));
    {
        StrictScope scope;
        EXPECT_TRUE(IsStrictMode());
        bool otherThreadStrict = true;
        std::thread([&] { otherThreadStrict = IsStrictMode(); }).join();
        EXPECT_FALSE(otherThreadStrict);
        EXPECT_FALSE(SafeDeleteFile(temp.Join(L"a")));
        EXPECT_EQ(LastRefusalText(), Refusal(temp.Join(L"a"), "has a second name (a hard link)"));
    }
    EXPECT_FALSE(IsStrictMode());
    EXPECT_TRUE(SafeDeleteFile(temp.Join(L"a")));
    EXPECT_FALSE(temp.Exists(L"a"));
    // The refusal text stays until the next strict operation clears it.
    EXPECT_NE(LastRefusalText(), "");
    SetElevationOverrideForTests(true);
    EXPECT_TRUE(IsElevated());
    EXPECT_TRUE(IsStrictMode());
    EXPECT_TRUE(SafeDeleteFile(temp.Join(L"b")));  // b now has one name
    EXPECT_EQ(LastRefusalText(), "");              // and the strict delete cleared the old text
    SetElevationOverrideForTests(std::nullopt);
    ClearRefusalText();
}

}  // namespace
}  // namespace nv
