// Firewall rules are deleted by netsh, which Wine has only as a stub that ends with 0; a copy of the
// tests' stand-in program plays a netsh that fails or hangs.
#include "products/firewall.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"

namespace nv {
namespace {

class FirewallWinTest : public testing::Test {
protected:
    void SetUp() override { SetLogTarget(temp_.Join(L"installer.log"), false); }
    void TearDown() override {
        SetNetshForTests(L"", 0);
        SetLogTarget(L"", false);
    }
    // A stand-in netsh that ends with `code` after `ms` milliseconds.
    std::wstring StandIn(int code, int ms) {
        const std::wstring path = temp_.Join(L"netsh-stand-in.exe");
        EXPECT_TRUE(CopyFileW((TestToolsFolder() + L"\\nv-test-program.exe").c_str(), path.c_str(), FALSE));
        EXPECT_TRUE(
            temp_.WriteFile(L"netsh-stand-in.exe.exit", std::to_string(code) + " " + std::to_string(ms)));
        return path;
    }
    std::string Log() const { return temp_.ReadFile(L"installer.log").value_or(""); }

    TempFolder temp_;
};

TEST_F(FirewallWinTest, NetshIsTheSystemsAndARemovedRuleLeavesNoTrace) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(NetshPath(), std::wstring(system) + L"\\netsh.exe");
    EXPECT_EQ(NetshFirewallInstance().RemoveRule(L"Norvale Core (TCP)"), "");
    EXPECT_EQ(Log(), "");
}

TEST_F(FirewallWinTest, WhatWentWrongIsLoggedButNeverReported) {
    SetNetshForTests(StandIn(1, 0), 30000);
    EXPECT_EQ(NetshFirewallInstance().RemoveRule(L"Norvale Core (data)"), "");
    EXPECT_NE(
        Log().find("firewall: netsh ended with exit code 1 removing the rule Norvale Core (data) (it may not "
                   "exist)."),
        std::string::npos)
        << Log();

    SetNetshForTests(temp_.Join(L"missing.exe"), 200);
    EXPECT_EQ(NetshFirewallInstance().RemoveRule(L"Norvale Core (TCP)"), "");
    EXPECT_NE(Log().find("firewall: netsh could not be started to remove the rule Norvale Core (TCP) (2)"),
              std::string::npos)
        << Log();
}

}  // namespace
}  // namespace nv
