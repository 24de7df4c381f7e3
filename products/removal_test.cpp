#include "products/removal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nv {
namespace {

InstalledProduct Record(const std::string& code, const std::string& type, const std::string& name = "",
                        const std::string& shortcut = "") {
    InstalledProduct r;
    r.code = code;
    r.version = "1.2.3";
    r.type = type;
    r.name = name;
    r.shortcut = shortcut;
    r.serviceName = type == "service" ? "NorvaleCore" : "";
    return r;
}

TEST(RemovalTextsTest, JoinsTextsAsASentence) {
    EXPECT_EQ(JoinEnglish({}), "");
    EXPECT_EQ(JoinEnglish({"A"}), "A");
    EXPECT_EQ(JoinEnglish({"A", "B"}), "A and B");
    EXPECT_EQ(JoinEnglish({"A", "B", "C"}), "A, B and C");
    EXPECT_EQ(RunningProductsText({"Arena"}, " Nothing was removed."),
              "Arena is running. Close it first, then press the button again. Nothing was removed.");
    EXPECT_EQ(RunningProductsText({"Arena", "Desk"}, ""),
              "Arena and Desk are running. Close them first, then press the button again.");
}

TEST(RemovalTextsTest, ProductsComeServicesFirstWithoutTheInstallerAndWithAName) {
    InstallerState state;
    state.products = {Record("arena", "archive", "", "Arena Desk"),
                      Record("installer", "archive", "Installer"), Record("brenvik.core", "service", "Core"),
                      Record("charts", "archive", "", ""), Record("named", "archive", "Named")};
    Locations locations;
    locations.products = L"P";
    locations.programFiles = L"PF";
    // The display-name function answers for one code and is empty for the others.
    const auto products = RemovalProductsOf(locations, state, [](const InstalledProduct& r) {
        return r.code == "named" ? std::string("From the list") : std::string();
    });
    ASSERT_EQ(products.size(), 4u);
    EXPECT_EQ(products[0].code, "brenvik.core");
    EXPECT_TRUE(products[0].isService);
    EXPECT_EQ(products[0].folder, L"PF\\brenvik.core");
    EXPECT_EQ(products[0].serviceName, L"NorvaleCore");
    EXPECT_EQ(products[1].name, "Arena Desk");  // no name: the shortcut
    EXPECT_EQ(products[1].folder, L"P\\arena");
    EXPECT_EQ(products[2].name, "charts");  // neither: the code
    EXPECT_EQ(products[3].name, "From the list");

    RemovalInventory inventory;
    inventory.products = products;
    inventory.coreData = {L"PD\\BrenvikCore"};
    const std::vector<std::string> plan = DescribeRemovalPlan(inventory, true);
    const std::vector<std::string> expected = {
        "Removing the service Core 1.2.3 (administrator)",
        "Removing Arena Desk 1.2.3",
        "Removing charts 1.2.3",
        "Removing From the list 1.2.3",
        // The core's data goes with its recorded service: no step of its own.
        "Removing the installer: its shortcuts, its start with Windows, its entry in Installed apps",
        "Deleting your data and this computer's keys",
    };
    EXPECT_EQ(plan, expected);
}

TEST(RemovalTextsTest, CoreDataHasAStepOnlyWithoutTheRecordedCoreAndWhenDeleting) {
    RemovalInventory inventory;
    inventory.coreData = {L"PD\\BrenvikCore"};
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
    EXPECT_EQ(
        UserDataItemsFromNames(L"R", L"Products", names),
        (std::vector<std::wstring>{L"R\\Installer", L"R\\Products-2", L"R\\accounts.json", L"R\\state"}));
    EXPECT_TRUE(UserDataItemsFromNames(L"", L"Products", names).empty());
}

TEST(RemovalTextsTest, TellsTheCoresServices) {
    const std::wstring folder = L"c:\\program files\\norvale\\brenvik.core\\";
    struct Case {
        const wchar_t* name;
        const wchar_t* commandLine;
        bool core;
    };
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
