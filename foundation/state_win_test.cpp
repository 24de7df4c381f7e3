/*
 * Runs the record functions LoadState, SaveState and UpdateState against real files in a temporary
 * folder. The tests cover the load outcomes Missing, Loaded, SetAside and Unreadable, and check
 * after each both what the caller gets and what is left on disk. The recurring rule is that a
 * record whose file could not be read carries a nonzero unreadableError, which makes SaveState
 * refuse. Elevation and handle facts are overridden through process-wide hooks, so a test that
 * sets one has to reset it before later tests run.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "foundation/file_rules.h"
#include "foundation/safe_file.h"
#include "foundation/state.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

class StateFile : public ::testing::Test {
protected:
    TempFolder temp;
    // Built from temp, so it has to stay declared after it: members are initialized in declaration
    // order.
    std::wstring path = temp.Join(L"state.json");
};

// Holds exactly one product and one server; later tests count on products.size() being 1 after a
// reload.
InstallerState SmallRecord() {
    InstallerState state;
    state.email = "ana@example.com";
    InstalledProduct product;
    product.code = "brenvik.desk";
    product.version = "1.2.0";
    state.products.push_back(product);
    LinuxServerEntry server;
    server.host = "srv.example";
    server.sshKeys = {"SHA256:abc"};
    state.linuxServers.push_back(server);
    return state;
}

TEST_F(StateFile, MissingFileGivesDefaultsAndMakesNothing) {
    // Plain and strict opens report a missing file alike; either way the record may be saved.
    for (bool elevated : {false, true}) {
        SetElevationOverrideForTests(elevated);
        // The second path lacks its folder as well, so Windows can answer with path-not-found
        // instead of file-not-found; LoadState maps both to Missing.
        for (const std::wstring& missing : {path, temp.Join(L"absent\\state.json")}) {
            // Starts at a value the test does not expect, so a load that reports nothing fails the
            // check.
            StateLoadOutcome outcome = StateLoadOutcome::Loaded;
            InstallerState state = LoadState(missing, &outcome);
            EXPECT_EQ(outcome, StateLoadOutcome::Missing) << "elevated " << elevated;
            // Comparing the dumps covers every field that StateToJson writes, without naming them
            // here.
            EXPECT_EQ(StateToJson(state).Dump(0), StateToJson(InstallerState()).Dump(0));
            EXPECT_EQ(state.unreadableError, 0u) << "elevated " << elevated;
        }
    }
    SetElevationOverrideForTests(std::nullopt);
    EXPECT_FALSE(temp.Exists(L"state.json"));
    EXPECT_FALSE(temp.Exists(L"absent"));
}

TEST_F(StateFile, SavedRecordLoadsBack) {
    InstallerState saved = SmallRecord();
    ASSERT_TRUE(SaveState(path, saved));
    EXPECT_EQ(temp.ReadFile(L"state.json"), StateToJson(saved).Dump(2));
    // No state.json.new may stay behind next to the record once a save has succeeded.
    EXPECT_FALSE(temp.Exists(L"state.json.new"));

    StateLoadOutcome outcome = StateLoadOutcome::Missing;
    InstallerState loaded = LoadState(path, &outcome);
    EXPECT_EQ(outcome, StateLoadOutcome::Loaded);
    EXPECT_EQ(StateToJson(loaded).Dump(2), StateToJson(saved).Dump(2));
}

TEST_F(StateFile, FileThatIsNotAnObjectIsSetAsideReplacingAnOlderOne) {
    // "[]" and "null" are valid JSON but not objects, so they take the same path as text that does
    // not parse.
    const char* broken[] = {"", "[]", "{\"channel\":", "{} trailing", "null", "\xEF\xBB\xBF"};
    for (const char* bytes : broken) {
        ASSERT_TRUE(temp.WriteFile(L"state.json", bytes));
        // An older set-aside file already holds the target name, so the move has to replace it to
        // succeed.
        ASSERT_TRUE(temp.WriteFile(L"state.json.unreadable", "older"));
        StateLoadOutcome outcome = StateLoadOutcome::Loaded;
        InstallerState state = LoadState(path, &outcome);
        EXPECT_EQ(outcome, StateLoadOutcome::SetAside) << bytes;
        EXPECT_EQ(state.channel, "production");
        EXPECT_TRUE(state.products.empty());
        EXPECT_FALSE(temp.Exists(L"state.json")) << bytes;
        EXPECT_EQ(temp.ReadFile(L"state.json.unreadable"), std::string(bytes));
        // A set-aside file is no reason to refuse the next save.
        EXPECT_TRUE(SaveState(path, state));
        ASSERT_TRUE(SafeDeleteFile(path));
    }
}

// When the unparsable file cannot be set aside it is still the only copy: the record is marked
// unreadable, so that the next save does not write over it.
TEST_F(StateFile, FileThatCannotBeSetAsideIsNotSavedOver) {
    for (bool elevated : {false, true}) {
        SetElevationOverrideForTests(elevated);
        ASSERT_TRUE(temp.WriteFile(L"state.json", "{\"products\": [ broken"));
        // A folder with something inside it occupies the target name; a file move cannot replace
        // that, so LoadState ends in its failed-move branch.
        ASSERT_TRUE(temp.MakeFolder(L"state.json.unreadable\\in the way"));
        StateLoadOutcome outcome = StateLoadOutcome::Loaded;
        InstallerState state = LoadState(path, &outcome);
        EXPECT_EQ(outcome, StateLoadOutcome::Unreadable) << "elevated " << elevated;
        EXPECT_NE(state.unreadableError, 0u);
        // SaveState returns on the nonzero unreadableError before it writes anything, which is why
        // the broken text is still there below.
        EXPECT_FALSE(SaveState(path, state));
        EXPECT_EQ(temp.ReadFile(L"state.json"), "{\"products\": [ broken");
    }
    SetElevationOverrideForTests(std::nullopt);
}

TEST_F(StateFile, LockedFileIsReportedAndLeftUntouched) {
    InstallerState saved = SmallRecord();
    ASSERT_TRUE(SaveState(path, saved));
    std::string before = temp.ReadFile(L"state.json").value();

    // Share mode 0 makes every other open of the file fail with a sharing violation until this
    // handle is closed.
    HANDLE lock =
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    StateLoadOutcome outcome = StateLoadOutcome::Loaded;
    InstallerState state = LoadState(path, &outcome);
    EXPECT_EQ(outcome, StateLoadOutcome::Unreadable);
    EXPECT_EQ(state.unreadableError, static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(state.products.empty());
    // Released before the checks below, which need to open the file themselves.
    CloseHandle(lock);

    EXPECT_FALSE(temp.Exists(L"state.json.unreadable"));
    EXPECT_EQ(temp.ReadFile(L"state.json"), before);

    // Whatever a caller adds to such a record, saving it would lose the file's content.
    InstalledProduct added;
    added.code = "brenvik.new";
    state.UpsertProduct(added);
    EXPECT_FALSE(SaveState(path, state));
    // SaveState puts the stored load error back as the last error, so the caller learns why the
    // record was refused.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(temp.ReadFile(L"state.json"), before);

    // With the lock gone the same file loads normally, and the count of 1 shows that brenvik.new
    // never reached it.
    EXPECT_EQ(LoadState(path, &outcome).products.size(), 1u);
    EXPECT_EQ(outcome, StateLoadOutcome::Loaded);
}

TEST_F(StateFile, RefusedFileIsReportedAndLeftUntouched) {
    ASSERT_TRUE(SaveState(path, SmallRecord()));
    std::string before = temp.ReadFile(L"state.json").value();
    SetElevationOverrideForTests(true);
    // Wine makes no Windows links: the handle is given the facts of a symbolic link.
    SetHandleFactsHookForTests([](HandleFacts& facts) {
        facts.attributes |= kAttributeReparsePoint;
        facts.reparseTag = 0xA000000C;
    });
    StateLoadOutcome outcome = StateLoadOutcome::Loaded;
    InstallerState state = LoadState(path, &outcome);
    // Both overrides end before the checks, so reading the file back sees its real facts.
    SetHandleFactsHookForTests(nullptr);
    SetElevationOverrideForTests(std::nullopt);

    EXPECT_EQ(outcome, StateLoadOutcome::Unreadable);
    EXPECT_EQ(state.unreadableError, static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SaveState(path, state));
    EXPECT_FALSE(temp.Exists(L"state.json.unreadable"));
    EXPECT_EQ(temp.ReadFile(L"state.json"), before);
}

// UpdateState holds one mutex across load, change and save. Without it, one thread could load, the
// other save, and the first then write back a record lacking that change. The 60 distinct product
// codes and 60 pushed servers make a single lost update show up in the counts.
TEST_F(StateFile, TwoWritersAtOnceLoseNothing) {
    // One writer records installs while the other registers servers and the workstation, as an
    // install worker and the window do; each reloads, changes its own field and saves.
    constexpr int kEach = 60;
    std::thread installs([&] {
        for (int i = 0; i < kEach; ++i) {
            EXPECT_TRUE(UpdateState(path, [i](InstallerState& state) {
                InstalledProduct product;
                product.code = "p." + std::to_string(i);
                state.UpsertProduct(product);
                return true;
            }));
        }
    });
    std::thread servers([&] {
        for (int i = 0; i < kEach; ++i) {
            EXPECT_TRUE(UpdateState(path, [i](InstallerState& state) {
                LinuxServerEntry server;
                server.host = "srv" + std::to_string(i) + ".example";
                state.linuxServers.push_back(server);
                state.registeredWorkstation = "ws-" + std::to_string(i);
                return true;
            }));
        }
    });
    // Both threads use path by reference and must have finished before the final load counts their
    // work.
    installs.join();
    servers.join();
    InstallerState state = LoadState(path);
    EXPECT_EQ(state.products.size(), static_cast<std::size_t>(kEach));
    EXPECT_EQ(state.linuxServers.size(), static_cast<std::size_t>(kEach));
    // Only the servers thread sets this field, in rising order, so the last value is "ws-59".
    EXPECT_EQ(state.registeredWorkstation, "ws-" + std::to_string(kEach - 1));
}

// A change that returns false skips the save but still counts as success, and the loaded record is
// handed out either way.
TEST_F(StateFile, UpdateWithoutChangeSavesNothingAndGivesTheRecord) {
    InstallerState seen;
    EXPECT_TRUE(UpdateState(
        path, [](InstallerState&) { return false; }, &seen));
    EXPECT_FALSE(temp.Exists(L"state.json"));
    ASSERT_TRUE(SaveState(path, SmallRecord()));
    EXPECT_TRUE(UpdateState(
        path,
        [](InstallerState& state) {
            state.email.clear();
            return true;
        },
        &seen));
    // The result is the record after the change, not the one that was loaded.
    EXPECT_TRUE(seen.email.empty());
    // Clearing the email left the product in the file, because the change works on the whole
    // loaded record.
    EXPECT_EQ(LoadState(path).products.size(), 1u);
}

}  // namespace
}  // namespace nv
