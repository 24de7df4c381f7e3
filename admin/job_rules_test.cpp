/*
 * Feeds the job rules with values on both sides of each limit, so that a shifted boundary or a
 * changed case rule fails a test. The rules keep no state, so the cases are independent and their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include "admin/job_rules.h"

namespace nv {
namespace {

TEST(JobRulesTest, ServiceNamesAreTheMakersAndShort) {
    // The prefix has 7 units: with 73 more the name has 80, the longest allowed, and with 74 it
    // has 81.
    struct {
        std::wstring name;
        bool expected;
    } cases[] = {
        {L"NorvaleCore", true},
        {L"NORVALE.test-service_2", true},
        {L"norvale" + std::wstring(73, L'x'), true},
        {L"norvale" + std::wstring(74, L'x'), false},
        {L"Norvale Core", false},
        {L"Norvale\\Core", false},
        {L"BrenvikCore", false},
        {L"Norval", false},
        {L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsJobServiceName(c.name), c.expected) << c.name.size();
    // The prefix rule alone ignores blanks and length; those limits belong to IsJobServiceName.
    EXPECT_TRUE(IsMakerServiceName(L"NorVALEanything here"));
}

TEST(JobRulesTest, NoncesArePrintableWithoutBlanks) {
    EXPECT_TRUE(IsSignableNonce("nvi-offline-0123"));
    // Both upper limits at once: 256 bytes, each the last allowed byte.
    EXPECT_TRUE(IsSignableNonce(std::string(256, '~')));
    EXPECT_FALSE(IsSignableNonce(std::string(257, 'a')));
    EXPECT_FALSE(IsSignableNonce("two words"));
    EXPECT_FALSE(IsSignableNonce("tab\there"));
    // 0x7F is the first byte past "~".
    EXPECT_FALSE(IsSignableNonce("\x7F"));
    EXPECT_FALSE(IsSignableNonce(""));
}

TEST(JobRulesTest, CodesThatNameOtherFoldersOfProgramFilesAreReserved) {
    for (const char* code :
         {"fingerprints", "Fingerprints", "brenvik.core.old", "brenvik.core.NEW", "x.download", "x.Running",
          // Windows drops a name's trailing dots and blanks, so these name the same folders.
          "fingerprints.", "Fingerprints. .", "x.old.", "x.old ", "x.new..", "x.download. ", "x.running."})
        EXPECT_TRUE(IsReservedProductFolderName(code)) << code;
    // These stay usable: "old" and "download" lack the dot, "x.old.y" and "x.old-" end
    // differently, and "..." is trimmed to nothing.
    for (const char* code : {"brenvik.core", "fingerprints2", "old", "x.older", "download", "running",
                             "x.old.y", "x.old-", "..."})
        EXPECT_FALSE(IsReservedProductFolderName(code)) << code;
}

TEST(JobRulesTest, RemovalMessagesJoinUnlessTheFirstIsThePlainRemoved) {
    EXPECT_EQ(JoinRemovalMessage("Removed.", "Deleted."), "Deleted.");
    // The first message says more than the plain "Removed.", so it must not be lost.
    EXPECT_EQ(JoinRemovalMessage("Removed. Its firewall rule could not be removed: x", "Deleted."),
              "Removed. Its firewall rule could not be removed: x Deleted.");
}

TEST(JobRulesTest, ServiceProductsAreFoundByExactCode) {
    const ServiceProductEntry table[] = {{"brenvik.core", "NorvaleCore", "Norvale Core", "core.exe", ""}};
    EXPECT_NE(FindServiceProduct("brenvik.core", table), nullptr);
    // Codes are compared byte for byte here, unlike the reserved names, which ignore case.
    EXPECT_EQ(FindServiceProduct("Brenvik.Core", table), nullptr);
    EXPECT_EQ(FindServiceProduct("", table), nullptr);
}

}  // namespace
}  // namespace nv
