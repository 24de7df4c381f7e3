/*
 * Checks that a missing double is reported as unavailable and, under CI, also fails the test that
 * asked.
 */
#include "testing/api_double.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/scoped_variable.h"

namespace nv::test {
namespace {

bool AskWithoutTheDouble(const std::optional<std::wstring>& ci) {
    // Taking away one port is enough, since Available needs both the pinned and the http port.
    ScopedVariable pinned(L"NV_TEST_API_PORT_PINNED", std::nullopt);
    ScopedVariable marker(L"CI", ci);
    return ApiDouble::Available();
}

void AskInCi() {
    EXPECT_FALSE(AskWithoutTheDouble(L"true"));
}

TEST(ApiDouble, MissingDoubleFailsTheAskingTestInCiAndOnlyThere) {
    EXPECT_NONFATAL_FAILURE(AskInCi(), "CI=true");
    EXPECT_FALSE(AskWithoutTheDouble(std::nullopt));  // a developer's machine: the test skips
}

}  // namespace
}  // namespace nv::test
