/*
 * Runs the pairing files through a real temporary folder, with software key stores standing in for
 * the computer's own. The first group keeps pairings and reads them back, looking at the sealed
 * bytes, the protection asked for, freed memory, files held open by others, the older form and a
 * linked folder. The second group removes files by name and checks what stays. The two test seams
 * of KeepDoorFile let a test act between the write and the move, and record or refuse the
 * protection.
 */
#include <windows.h>
#include <dpapi.h>

#include "corelink/offline_door.h"

#include <gtest/gtest.h>

#include "corelink/current_user.h"
#include "foundation/file_handles.h"
#include "foundation/encoding.h"
#include "foundation/text.h"
#include "testing/freed_blocks.h"
#include "testing/software_key_store.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

// The fill character makes a valid 32-byte secret, and a different one for each letter.
CoreStatement Statement(const std::string& id, const std::string& door, char fill) {
    CoreStatement statement;
    statement.workstationId = id;
    statement.offlineDoor = door;
    statement.pairingSecret = EncodeBase64(std::string(32, fill));
    return statement;
}

class PairingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        locations.local = temp.Path();
        locations.installer = temp.Path();
    }
    // Declared first and so destroyed last: the key stores outlive the folder with the files
    // sealed under them.
    testing::ScopedSoftwareKeyStores stores;
    TempFolder temp;
    Locations locations;
};

TEST_F(PairingFileTest, KeptSealedAndReadBack) {
    const CoreStatement statement = Statement("ws_one", "127.0.0.1:5802", 'a');
    // Preset to show that a successful call does not write to the error.
    std::string error = "untouched";
    ASSERT_TRUE(KeepDoorFile(locations, statement, &error)) << error;
    EXPECT_EQ(error, "untouched");
    const std::wstring path = DoorFilePath(locations, statement);
    EXPECT_EQ(path, temp.Join(L"offline\\ws_one.door"));
    const std::string bytes = temp.ReadFile(L"offline\\ws_one.door").value_or("");
    // Searching backwards from position 0 can only match at the very start, so this tests the
    // prefix.
    EXPECT_EQ(bytes.rfind("NVSEAL", 0), 0u);
    EXPECT_EQ(bytes.find(statement.pairingSecret), std::string::npos);
    EXPECT_FALSE(temp.Exists(L"offline\\ws_one.door.new"));

    const std::optional<DoorPairing> read = ReadDoorFile(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->version, 1);
    EXPECT_EQ(read->workstationId, "ws_one");
    EXPECT_EQ(read->door, "127.0.0.1:5802");
    EXPECT_EQ(read->secret, statement.pairingSecret);

    // A refused statement writes nothing and says why.
    CoreStatement bad = Statement("ws_two", "127.0.0.1:5802", 'b');
    // At 45 characters the secret is still under the length limit of 64, so it is the Base64 check
    // that refuses it.
    bad.pairingSecret += "\n";
    EXPECT_FALSE(KeepDoorFile(locations, bad, &error));
    EXPECT_EQ(error, "The core's pairing secret is not 32 bytes in Base64.");
    EXPECT_FALSE(temp.Exists(L"offline\\ws_two.door"));
    // Its local path is empty. The statement is a good one, because its faults would be reported
    // before the missing folder.
    Locations nowhere;
    EXPECT_FALSE(KeepDoorFile(nowhere, statement, &error));
    EXPECT_EQ(error, "There is no local folder of this Windows user.");
}

// The folder and the file are made the user's alone (the folder's entry inherited, the file's
// not) before the file takes the pairing's place; no piece of the pairing secret is left in freed
// memory when the file is written or read back, whatever the length of the workstation id that
// stands before it in the file's text. The access list itself is not kept by the system the tests
// run on, so the protection is seen where it is asked for.
TEST_F(PairingFileTest, TheFileIsTheUsersAloneAndItsTextIsWiped) {
    for (const std::size_t idLength : {8, 9, 16, 42}) {
        // "ws_alone" has 8 characters, so a length below 8 would wrap the unsigned subtraction.
        // Length 16 adds eight "x", which moves the secret eight places further along in the JSON.
        const std::string id = "ws_alone" + std::string(idLength - 8, 'x');
        SCOPED_TRACE(id);
        const CoreStatement statement = Statement(id, "127.0.0.1:5802", 'z');
        std::vector<std::pair<std::wstring, bool>> madeAlone;
        const MakeOwnersAlone protect = [&madeAlone](void* handle, bool inherit) {
            // The path is taken from the handle while KeepDoorFile still has it open, and only its
            // last part is kept.
            const std::wstring path = FinalPathOfHandle(handle);
            madeAlone.emplace_back(path.substr(path.rfind(L'\\') + 1), inherit);
            return MakeUserOnly(handle, inherit);
        };
        std::optional<DoorPairing> read;
        {
            // The needle is the secret's Base64 text, the form in which it passes through the
            // JSON. The watch covers both calls, and the count is read after each to tell which
            // one left something.
            test::FreedBlockWatch watch({statement.pairingSecret});
            ASSERT_TRUE(KeepDoorFile(locations, statement, nullptr, {}, protect));
            EXPECT_EQ(watch.BlocksHoldingANeedle(), 0) << "written";
            read = ReadDoorFile(DoorFilePath(locations, statement));
            EXPECT_EQ(watch.BlocksHoldingANeedle(), 0) << "read back";
        }
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->secret, statement.pairingSecret);
        // The folder comes first, and the file still bears its staged name, which shows that it
        // was protected before the move.
        EXPECT_EQ(madeAlone, (std::vector<std::pair<std::wstring, bool>>{
                                 {L"offline", true}, {Utf8ToWide(id) + L".door.new", false}}));
    }

    // A file that cannot be made the user's alone is not kept, and nothing is left of it.
    const MakeOwnersAlone refusingFiles = [](void* handle, bool inherit) {
        // Only the folder is protected with inherit true, so this lets the folder pass and refuses
        // the file.
        return inherit && MakeUserOnly(handle, inherit);
    };
    std::string error;
    EXPECT_FALSE(
        KeepDoorFile(locations, Statement("ws_open", "127.0.0.1:5802", 'y'), &error, {}, refusingFiles));
    // The message names the final path, not the staged one that was really refused.
    EXPECT_EQ(error, "The file " + WideToUtf8(temp.Join(L"offline\\ws_open.door")) +
                         " could not be made this Windows user's alone.");
    EXPECT_FALSE(temp.Exists(L"offline\\ws_open.door"));
    EXPECT_FALSE(temp.Exists(L"offline\\ws_open.door.new"));
}

TEST_F(PairingFileTest, AScannerHoldingTheFreshFileLosesNoPairing) {
    // A scanner opens every file as soon as it is written, sharing it with everyone, and holds it a
    // while. Keeping the pairing must still succeed, and an earlier pairing must never be lost.
    const CoreStatement first = Statement("ws_core", "127.0.0.1:5802", 'a');
    ASSERT_TRUE(KeepDoorFile(locations, first));
    const CoreStatement second = Statement("ws_core", "127.0.0.1:5803", 'b');
    std::vector<HANDLE> held;
    // Runs after the staged file is closed and before the first move, and opens it with full
    // sharing, so the move meets a foreign handle.
    const DoorFileWritten scanner = [&held](const std::wstring& path) {
        held.push_back(CreateFileW(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    };
    std::string error;
    const bool kept = KeepDoorFile(locations, second, &error, scanner);
    // The handles are closed only after KeepDoorFile has returned, so its result was reached with
    // them still open.
    for (HANDLE h : held) {
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    EXPECT_TRUE(kept) << error;
    const std::wstring path = DoorFilePath(locations, second);
    std::optional<DoorPairing> read = ReadDoorFile(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->door, "127.0.0.1:5803");

    // A reader that never lets the pairing file go: the new pairing is not kept, the earlier one
    // stays, and nothing is left beside it.
    HANDLE holder =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // This handle shares reading only, so the pairing file cannot be replaced while it is open.
    // The call below goes through all ten tries and takes about a second.
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(KeepDoorFile(locations, Statement("ws_core", "127.0.0.1:5804", 'c'), &error));
    CloseHandle(holder);
    EXPECT_FALSE(error.empty());
    read = ReadDoorFile(path);
    ASSERT_TRUE(read.has_value());
    // Port 5803 from the second pairing, not 5804 from the refused one.
    EXPECT_EQ(read->door, "127.0.0.1:5803");
    EXPECT_FALSE(temp.Exists(L"offline\\ws_core.door.new"));
}

TEST_F(PairingFileTest, OlderFormOtherComputersAndOtherVersions) {
    ASSERT_TRUE(temp.MakeFolder(L"offline"));
    // Protects text as the older form does, with the same label as entropy. The result has no seal
    // tag, so ReadDoorFile takes its other path.
    auto protect = [](const std::string& json) {
        DATA_BLOB in{static_cast<DWORD>(json.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(json.data()))};
        DATA_BLOB entropy{static_cast<DWORD>(kDoorContext.size()),
                          reinterpret_cast<BYTE*>(const_cast<char*>(kDoorContext.data()))};
        DATA_BLOB out{};
        EXPECT_TRUE(
            CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
        std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
        LocalFree(out.pbData);
        return bytes;
    };
    ASSERT_TRUE(temp.WriteFile(
        L"offline\\old.door",
        protect(R"({"version":1,"workstationId":"old","door":"127.0.0.1:5801","secret":"s"})")));
    const std::optional<DoorPairing> old = ReadDoorFile(temp.Join(L"offline\\old.door"));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->workstationId, "old");
    EXPECT_EQ(old->door, "127.0.0.1:5801");

    ASSERT_TRUE(temp.WriteFile(L"offline\\v2.door", protect(R"({"version":2,"workstationId":"v2"})")));
    EXPECT_FALSE(ReadDoorFile(temp.Join(L"offline\\v2.door")).has_value());
    // The version 1.5 is cut to 1 and accepted, and a door that is a number instead of a string
    // reads as empty.
    ASSERT_TRUE(temp.WriteFile(L"offline\\num.door", protect(R"({"version":1.5,"door":5801})")));
    const std::optional<DoorPairing> number = ReadDoorFile(temp.Join(L"offline\\num.door"));
    ASSERT_TRUE(number.has_value());
    EXPECT_EQ(number->door, "");

    // Sealed on another computer: another key store opens nothing.
    ASSERT_TRUE(KeepDoorFile(locations, Statement("ws_far", "127.0.0.1:5802", 'c')));
    const std::wstring sealedElsewhere = temp.Join(L"offline\\ws_far.door");
    {
        // The inner key stores apply only in this block. The same file opens again after it, so
        // the refusal came from the keys and not from a damaged file.
        testing::ScopedSoftwareKeyStores otherComputer;
        EXPECT_FALSE(ReadDoorFile(sealedElsewhere).has_value());
    }
    EXPECT_TRUE(ReadDoorFile(sealedElsewhere).has_value());
    EXPECT_FALSE(ReadDoorFile(temp.Join(L"offline\\missing.door")).has_value());
    // An empty file is refused right after reading, before either form is tried.
    ASSERT_TRUE(temp.WriteFile(L"offline\\empty.door", ""));
    EXPECT_FALSE(ReadDoorFile(temp.Join(L"offline\\empty.door")).has_value());
}

TEST_F(PairingFileTest, AnOfflineFolderThatIsALinkIsRefused) {
    // The link's target is a folder of its own, so a file written through the link would show up
    // there.
    TempFolder elsewhere;
    const std::wstring link = temp.Join(L"offline");
    if (!MakeLinuxLink(elsewhere.Path(), link))
        GTEST_SKIP() << "no Linux link can be made here";
    std::string error;
    EXPECT_FALSE(KeepDoorFile(locations, Statement("ws_one", "127.0.0.1:5802", 'a'), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(elsewhere.Exists(L"ws_one.door"));
    // The link is removed by the test itself, before the temporary folders are cleaned up.
    RemoveLinuxLink(link);
}

TEST(RemoveDoorFilesTest, DeletesThePairingFilesAndLeavesAFolderThatIsNotEmpty) {
    TempFolder temp;
    Locations locations;
    locations.local = temp.Path();
    ASSERT_TRUE(temp.MakeFolder(L"offline"));
    for (const wchar_t* name :
         {L"offline\\a.door", L"offline\\b.door", L"offline\\c.door", L"offline\\notes.txt"})
        ASSERT_TRUE(temp.WriteFile(name, "NVSEAL"));
    // A folder whose name ends like a pairing file must be neither deleted nor counted.
    ASSERT_TRUE(temp.MakeFolder(L"offline\\d.door"));
    // Three files are deleted; the text file and the subfolder stay and keep the offline folder in
    // place.
    EXPECT_EQ(RemoveDoorFiles(locations), 3);
    EXPECT_FALSE(temp.Exists(L"offline\\a.door"));
    EXPECT_TRUE(temp.Exists(L"offline\\notes.txt"));
    EXPECT_TRUE(temp.IsFolder(L"offline\\d.door"));
}

TEST(RemoveDoorFilesTest, StagedFilesThatAKillLeftGoToo) {
    TempFolder temp;
    Locations locations;
    locations.local = temp.Path();
    ASSERT_TRUE(temp.MakeFolder(L"offline"));
    // The second staged file has no pairing file beside it, as when the very first write of a
    // pairing was cut short.
    for (const wchar_t* name : {L"offline\\a.door", L"offline\\a.door.new", L"offline\\b.door.new"})
        ASSERT_TRUE(temp.WriteFile(name, "NVSEAL"));
    EXPECT_EQ(RemoveDoorFiles(locations), 3);
    // Once the staged files are gone too nothing is left inside, so the folder itself can go.
    EXPECT_FALSE(temp.Exists(L"offline"));
}

TEST(RemoveDoorFilesTest, RemovesTheEmptiedFolderAndKnowsNothingWithoutAFolder) {
    TempFolder temp;
    Locations locations;
    // An empty local path answers 0 before any search, so no path is built from the bare
    // "\offline".
    EXPECT_EQ(RemoveDoorFiles(locations), 0);
    locations.local = temp.Path();
    // Here the path is set but there is no offline folder, so the search finds nothing and the
    // answer is 0 again.
    EXPECT_EQ(RemoveDoorFiles(locations), 0);
    ASSERT_TRUE(temp.MakeFolder(L"offline"));
    ASSERT_TRUE(temp.WriteFile(L"offline\\a.door", "NVSEAL"));
    EXPECT_EQ(RemoveDoorFiles(locations), 1);
    EXPECT_FALSE(temp.Exists(L"offline"));
}

}  // namespace
}  // namespace nv
