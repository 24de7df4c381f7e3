// Records are written into a scratch Program Files; the folders' ownership walk is answered by the
// test (under Wine every folder belongs to the Linux user, so none would pass the real one).
#include "admin/file_record.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "corelink/current_user.h"
#include "foundation/text.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

// 64 lowercase hex digits, the form that the reading side accepts.
const std::string kDigest = std::string(63, '0') + "1";

// Each test works below its own scratch root. The replaced chain check notes the folders it is
// asked about and refuses the one named in `refused_`, so a test can choose which check fails.
class FileRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is only named here, not made, so a test can see whether the code under test
        // creates it.
        locations_.programFiles = root_.Join(L"pf");
        SetRecordFolderChainCheckForTests([this](const std::wstring& folder) {
            checked_.push_back(folder);
            // `refused_` starts empty and then matches no folder, so everything is trusted until a
            // test sets it. The comparison is exact: refusing a parent does not refuse the folders
            // below it.
            return folder == refused_ ? std::string("the folder lets users write.") : std::string();
        });
    }
    // The check captures this fixture, so it has to be taken out before the fixture is destroyed.
    void TearDown() override { SetRecordFolderChainCheckForTests({}); }

    static InstalledFileRecord Record() {
        return {"nv.desk", "2.1", L"bin\\desk.exe", {{L"bin\\desk.exe", kDigest}, {L"readme.txt", kDigest}}};
    }
    std::wstring UserFolder() const {
        return locations_.programFiles + L"\\Fingerprints\\" + Utf8ToWide(CurrentUserSidText());
    }
    std::wstring RecordPath() const { return UserFolder() + L"\\nv.desk.json"; }
    static bool Exists(const std::wstring& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // `out` receives a copy of the record whatever the answer is; it holds default values unless
    // the record was found.
    int Read(std::string& reason, InstalledFileRecord* out = nullptr) {
        InstalledFileRecord record;
        const int answer = ReadFilesRecord(locations_, "nv.desk", record, reason);
        if (out != nullptr)
            *out = record;
        return answer;
    }
    // Puts the text in the record file's place, making the folders through a record write first.
    void Plant(const std::string& text) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(WriteFilesRecord(locations_, Record()), "");
        // CREATE_ALWAYS empties the valid record just written, so the planted text is all that the
        // file holds.
        HANDLE file = CreateFileW(RecordPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
    }

    TempFolder root_;
    Locations locations_;
    std::vector<std::wstring> checked_;
    std::wstring refused_;
};

// Follows one record through its whole life, then adds a second product to show when the shared
// folders may go.
TEST_F(FileRecordTest, WrittenInTheUsersFolderReadBackAndRemovedWithItsFolders) {
    ASSERT_FALSE(CurrentUserSidText().empty());
    std::string reason;
    // Nothing is made or touched by a read before the first write.
    EXPECT_EQ(Read(reason), kRecordMissing);
    EXPECT_FALSE(Exists(locations_.programFiles));

    ASSERT_EQ(WriteFilesRecord(locations_, Record()), "");
    // Two checks for one write: Program Files before its subfolders are made, the user's folder
    // afterwards. The read above added none, as it stopped at the absent folder.
    EXPECT_EQ(checked_, (std::vector<std::wstring>{locations_.programFiles, UserFolder()}));
    // ReadFile gets the path relative to the scratch root, so the root and the backslash after it
    // are cut off.
    ASSERT_TRUE(root_.ReadFile(RecordPath().substr(root_.Path().size() + 1)));
    // The exact text fixes the key order and the compact form. JSON doubles the backslash, so
    // bin\desk.exe is stored as bin\\desk.exe.
    EXPECT_EQ(
        *root_.ReadFile(RecordPath().substr(root_.Path().size() + 1)),
        R"({"code":"nv.desk","version":"2.1","exe":"bin\\desk.exe","files":[{"path":"bin\\desk.exe","sha256":")" +
            kDigest + R"("},{"path":"readme.txt","sha256":")" + kDigest + R"("}]})");

    InstalledFileRecord read;
    EXPECT_EQ(Read(reason, &read), kRecordFound) << reason;
    EXPECT_EQ(read.version, "2.1");
    EXPECT_EQ(read.exe, L"bin\\desk.exe");
    ASSERT_EQ(read.files.size(), 2u);
    EXPECT_EQ(read.files[1].path, L"readme.txt");

    // Another product's record keeps the folders until it goes too.
    InstalledFileRecord other = Record();
    other.code = "nv.other";
    ASSERT_EQ(WriteFilesRecord(locations_, other), "");
    // The file of nv.other still lies in the user's folder, so removing the folders stops at the
    // innermost one.
    RemoveFilesRecord(locations_, "nv.desk");
    EXPECT_FALSE(Exists(RecordPath()));
    EXPECT_TRUE(Exists(UserFolder()));
    // This time the folder exists and only the file is absent, which is a different branch from
    // the first read.
    EXPECT_EQ(Read(reason), kRecordMissing);
    RemoveFilesRecord(locations_, "nv.other");
    // The last record takes all three folders with it, including the Program Files folder that the
    // first write made.
    EXPECT_FALSE(Exists(locations_.programFiles));
}

TEST_F(FileRecordTest, DamagedOrForeignRecordsCannotBeUsed) {
    const std::string file = R"({"path":"bin\\desk.exe","sha256":")" + kDigest + "\"}";
    // Builds a record whose version is fixed. `exe` is put in as JSON text, so its backslashes
    // must already be doubled: four in the C++ literal are two in the file and one in the path.
    const auto record = [&](const std::string& code, const std::string& files, const std::string& exe) {
        return R"({"code":")" + code + R"(","version":"2.1","exe":")" + exe + R"(","files":[)" + files + "]}";
    };
    // The first two texts are usable. The others fail on an empty file list, a foreign code, an
    // empty or climbing exe path, an uppercase digest, a path with a trailing or leading
    // backslash, a forward slash or a drive prefix, a version left out, and texts that are no JSON
    // object.
    const struct {
        std::string text;
        int expected;
    } cases[] = {
        {record("nv.desk", file, "bin\\\\desk.exe"), kRecordFound},
        // Elements that are not objects are passed over.
        {record("nv.desk", "7," + file + ",\"x\"", "bin\\\\desk.exe"), kRecordFound},
        {record("nv.desk", "", "bin\\\\desk.exe"), kRecordUnusable},
        {record("nv.other", file, "bin\\\\desk.exe"), kRecordUnusable},
        {record("nv.desk", file, ""), kRecordUnusable},
        {record("nv.desk", file, "..\\\\desk.exe"), kRecordUnusable},
        {record("nv.desk", R"({"path":"bin\\desk.exe","sha256":")" + std::string(64, 'A') + "\"}",
                "desk.exe"),
         kRecordUnusable},
        {record("nv.desk", R"({"path":"bin\\","sha256":")" + kDigest + "\"}", "desk.exe"), kRecordUnusable},
        {record("nv.desk", R"({"path":"\\desk.exe","sha256":")" + kDigest + "\"}", "desk.exe"),
         kRecordUnusable},
        {record("nv.desk", R"({"path":"bin/desk.exe","sha256":")" + kDigest + "\"}", "desk.exe"),
         kRecordUnusable},
        {record("nv.desk", R"({"path":"C:desk.exe","sha256":")" + kDigest + "\"}", "desk.exe"),
         kRecordUnusable},
        {R"({"code":"nv.desk","exe":"desk.exe","files":[)" + file + "]}", kRecordUnusable},
        {"[]", kRecordUnusable},
        {"not json", kRecordUnusable},
    };
    for (const auto& c : cases) {
        // Plant writes a valid record first, so every case starts from the same folders and
        // differs only in the text.
        Plant(c.text);
        std::string reason;
        EXPECT_EQ(Read(reason), c.expected) << c.text;
        EXPECT_EQ(reason, c.expected == kRecordFound
                              ? ""
                              : "the record of its files is damaged or another product's.")
            << c.text;
    }
}

TEST_F(FileRecordTest, ARecordAboveSixteenMebibytesIsNotRead) {
    // One byte above the limit. Blanks alone would not parse either, so the reason checked below
    // is what shows that the size was refused before any parsing.
    Plant(std::string(kMaxRecordFileBytes + 1, ' '));
    std::string reason;
    EXPECT_EQ(Read(reason), kRecordUnusable);
    EXPECT_EQ(reason, "the record of its files could not be read.");
}

TEST_F(FileRecordTest, CodesThatCannotNameAFileHaveNoPlace) {
    // One code is too long, two hold a character that is not accepted, and two are the names for a
    // folder itself and its parent.
    for (const std::string& code : {std::string(101, 'a'), std::string("a b"), std::string("a/b"),
                                    std::string("."), std::string("..")}) {
        InstalledFileRecord record = Record();
        record.code = code;
        EXPECT_EQ(WriteFilesRecord(locations_, record), "The record of " + code + "'s files has no place.");
        std::string reason;
        EXPECT_EQ(ReadFilesRecord(locations_, code, record, reason), kRecordUnusable);
        EXPECT_EQ(reason, "the record of its files has no place.");
    }
    // None of the refused writes got as far as making a folder.
    EXPECT_FALSE(Exists(locations_.programFiles));
    // Without a Program Files folder even a good code has no place.
    locations_.programFiles.clear();
    EXPECT_EQ(WriteFilesRecord(locations_, Record()), "The record of nv.desk's files has no place.");
    // Starts as true so that the last expectation proves that the call resets it, even when it
    // refuses.
    bool missing = true;
    EXPECT_EQ(CheckRecordFolders(locations_, true, missing),
              "The folder of the installed products' records is not known.");
    EXPECT_FALSE(missing);
}

TEST_F(FileRecordTest, FoldersOthersCanChangeRefuseWritingAndReadingAndKeepTheRecord) {
    ASSERT_EQ(WriteFilesRecord(locations_, Record()), "");
    // Fails the first of the two checks of a write, the one made before the subfolders.
    refused_ = locations_.programFiles;
    EXPECT_EQ(
        WriteFilesRecord(locations_, Record()),
        "Others than the administrators can change Program Files\\Norvale: the folder lets users write.");
    // Program Files passes now, so the write gets to the second check. Reading makes only that
    // one, and so gives the same sentence.
    refused_ = UserFolder();
    EXPECT_EQ(WriteFilesRecord(locations_, Record()),
              "Others than the administrators can change the folder of the installed products' records: the "
              "folder lets users write.");
    std::string reason;
    EXPECT_EQ(Read(reason), kRecordUnusable);
    EXPECT_EQ(reason,
              "Others than the administrators can change the folder of the installed products' records: the "
              "folder lets users write.");
    // Removing answers nothing, so the file that is still there is the only sign of the refusal.
    RemoveFilesRecord(locations_, "nv.desk");
    EXPECT_TRUE(Exists(RecordPath()));
}

}  // namespace
}  // namespace nv
