/*
 * Checks the removal's name and text rules: which names count as leftovers, which process id a
 * finishing copy carries, how plans and sentences read, which user data is listed and which
 * services are the core's. Inputs are literals or a hand-filled inventory, so no test sets up
 * folders, services or keys. The removal deletes by several of these answers, so the rows
 * expecting a refusal matter as much as the matches.
 */
#include "products/removal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nv {
namespace {

// The ASCII names of the cases, for the failure messages.
std::string Ascii(std::wstring_view name) {
    std::string text;
    // The cast narrows each character, so a name beyond ASCII would print wrongly in a failure
    // message; the comparison itself uses the wide name.
    for (const wchar_t c : name)
        text.push_back(static_cast<char>(c));
    return text;
}

TEST(RemovalTextsTest, KnowsTheLeftoversOfInstallsAndOfFinishingCopiesByName) {
    // The whole ending must match, in either case, with something before its dot: "arena.older"
    // and a bare ".old" are refused.
    const struct {
        const wchar_t* name;
        bool leftover;
    } leftovers[] = {
        {L"brenvik.core.download", true},
        {L"arena.new", true},
        {L"Arena.OLD", true},
        {L".old", false},
        {L"arena", false},
        {L"arena.older", false},
        {L"brenvik.core.running", true},
        {L"arena.Removing", true},
        {L".removing", false},
        {L"brenvik.core.start-held", true},
    };
    for (const auto& c : leftovers)
        EXPECT_EQ(IsInstallLeftoverName(c.name), c.leftover) << Ascii(c.name);

    // Whose leftover it is: the product's own code and one ending, nothing more.
    const struct {
        // RemoveInstallLeftovers relies on this under Program Files to spare other accounts'
        // folders. With "brenvik.core" taken off, "brenvik.core.new.old" still has two endings, so
        // it is not that product's.
        const wchar_t* name;
        const char* code;
        bool its;
    } owned[] = {
        {L"Brenvik.Core.OLD", "brenvik.core", true},
        {L"brenvik.core.removing", "brenvik.core", true},
        {L"brenvik.core2.old", "brenvik.core", false},
        {L"xbrenvik.core.old", "brenvik.core", false},
        {L"brenvik.core", "brenvik.core", false},
        {L"brenvik.core.new.old", "brenvik.core", false},
        {L".old", "", false},
    };
    for (const auto& c : owned)
        EXPECT_EQ(IsInstallLeftoverOf(c.name, c.code), c.its) << Ascii(c.name) << " of " << c.code;

    const struct {
        const wchar_t* name;
        // The largest 32-bit value, 4294967295, is accepted; one more must give no id instead of
        // wrapping to 0. Without an id, RemoveFinishingCopyLeftovers leaves the file alone.
        std::optional<std::uint32_t> pid;
    } copies[] = {
        {L"Norvale.Installer.removal-4242.exe", 4242u},
        {L"norvale.installer.REMOVAL-7.EXE", 7u},
        {L"Norvale.Installer.removal-4294967295.exe", 4294967295u},
        {L"Norvale.Installer.removal-4294967296.exe", std::nullopt},
        {L"Norvale.Installer.removal-.exe", std::nullopt},
        {L"Norvale.Installer.removal-12a.exe", std::nullopt},
        {L"Norvale.Installer.exe", std::nullopt},
    };
    for (const auto& c : copies)
        EXPECT_EQ(FinishingCopyProcessId(c.name), c.pid) << Ascii(c.name);
}

TEST(RemovalTextsTest, JoinsTextsAsASentence) {
    EXPECT_EQ(JoinEnglish({}), "");
    EXPECT_EQ(JoinEnglish({"A"}), "A");
    EXPECT_EQ(JoinEnglish({"A", "B"}), "A and B");
    EXPECT_EQ(JoinEnglish({"A", "B", "C"}), "A, B and C");
    // The tail follows the sentence unchanged, so it brings its own leading space.
    EXPECT_EQ(RunningProductsText({"Arena"}, " Nothing was removed."),
              "Arena is running. Close it first, then press the button again. Nothing was removed.");
    EXPECT_EQ(RunningProductsText({"Arena", "Desk"}, ""),
              "Arena and Desk are running. Close them first, then press the button again.");
}

TEST(RemovalTextsTest, CoreDataHasAStepOnlyWithoutTheRecordedCoreAndWhenDeleting) {
    RemovalInventory inventory;
    inventory.coreData = {L"PD\\BrenvikCore"};
    // The order matches the run's progress counter, which starts at 0: here 0 is the core's data,
    // 1 the installer and 2 the user's data.
    EXPECT_EQ(
        DescribeRemovalPlan(inventory, true),
        (std::vector<std::string>{
            "Deleting the core's data (administrator)",
            "Removing the installer: its shortcuts, its start with Windows, its entry in Installed apps",
            "Deleting your data and this computer's keys"}));
    EXPECT_EQ(
        DescribeRemovalPlan(inventory, false),
        (std::vector<std::string>{
            "Removing the installer: its shortcuts, its start with Windows, its entry in Installed apps"}));
}

TEST(RemovalTextsTest, UserDataItemsLeaveOutTheProductsAndRemovedFolders) {
    const std::vector<std::wstring> names = {L"state",     L"PRODUCTS",      L".",
                                             L"..",        L"Removed-old",   L"removed-x",
                                             L"Installer", L"accounts.json", L"Products-2"};
    // Of nine names four stay, sorted with capitals before small letters. "PRODUCTS" goes despite
    // its case, while "Products-2" stays because only the whole name counts.
    EXPECT_EQ(
        UserDataItemsFromNames(L"R", L"Products", names),
        (std::vector<std::wstring>{L"R\\Installer", L"R\\Products-2", L"R\\accounts.json", L"R\\state"}));
    // Without a root, joined paths would start at a bare backslash, so the list must be empty.
    EXPECT_TRUE(UserDataItemsFromNames(L"", L"Products", names).empty());
}

TEST(RemovalTextsTest, TellsTheCoresServices) {
    // Lowercase and ending in a backslash, as FindCoreServices passes it; that backslash keeps
    // "brenvik.core2" from matching.
    const std::wstring folder = L"c:\\program files\\norvale\\brenvik.core\\";
    struct Case {
        const wchar_t* name;
        const wchar_t* commandLine;
        bool core;
    };
    // The first three rows each match for a different reason: the service's name, a program inside
    // the folder, and the program's file name elsewhere.
    const Case cases[] = {
        {L"NORVALECORE", L"D:\\elsewhere\\x.exe", true},
        {L"NorvaleOther", L"\"C:\\Program Files\\Norvale\\brenvik.core\\brenvik-core.exe\" --service", true},
        {L"NorvaleOld", L"D:\\old\\Norvale.Brenvik.Core.Service.exe", true},
        {L"NorvaleTerminal", L"C:\\Program Files\\Norvale\\terminal\\t.exe", false},
        {L"NorvaleCore2", L"C:\\Program Files\\Norvale\\brenvik.core2\\x.exe", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsCoreServiceEntry(c.name, c.commandLine, folder), c.core) << c.name;
    }
    // Without a Program Files folder only the name and the service program count.
    EXPECT_FALSE(
        IsCoreServiceEntry(L"NorvaleOther", L"C:\\Program Files\\Norvale\\brenvik.core\\x.exe", L""));
}

}  // namespace
}  // namespace nv
