/*
 * Compares the whole netsh command line with the expected text, for a rule name whose spaces make
 * the quotes necessary.
 */
#include "products/firewall.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(FirewallTest, TheCommandLineQuotesTheProgramAndTheRuleName) {
    EXPECT_EQ(
        NetshDeleteRuleCommandLine(L"C:\\Windows\\system32\\netsh.exe", L"Norvale Core (TCP)"),
        L"\"C:\\Windows\\system32\\netsh.exe\" advfirewall firewall delete rule name=\"Norvale Core (TCP)\"");
}

}  // namespace
}  // namespace nv
