#include "testing/api_double.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace nv::test {
namespace {

// Sets an environment variable for the scope and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        _putenv_s(name, value);
    }
    ~ScopedVariable() { _putenv_s(name_.c_str(), old_.c_str()); }

private:
    std::string name_;
    std::string old_;
};

bool AskWithoutTheDouble(const char* ci) {
    ScopedVariable pinned("NV_TEST_API_PORT_PINNED", "");
    ScopedVariable marker("CI", ci);
    return ApiDouble::Available();
}

void AskInCi() {
    EXPECT_FALSE(AskWithoutTheDouble("true"));
}

TEST(ApiDouble, MissingDoubleFailsTheAskingTestInCiAndOnlyThere) {
    EXPECT_NONFATAL_FAILURE(AskInCi(), "CI=true");
    EXPECT_FALSE(AskWithoutTheDouble(""));  // a developer's machine: the test skips
}

}  // namespace
}  // namespace nv::test
