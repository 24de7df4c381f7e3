#pragma once
// testing/tools' nv-test-service.exe, a real Windows service program for the tests of the service
// manager and of service products, and the names and clean-up those tests share.

#include <string>

namespace nv::test {

// The built stand-in service program; empty when it is missing.
std::wstring TestServiceProgram();
// True when CI=true is set: a missing double then fails a test instead of skipping it.
bool RunningInCi();
// A service name no other test process uses; it begins with the maker's word, as real ones do.
std::wstring UniqueServiceName();
// Stops and deletes a service straight through the service manager (no installer code).
void DeleteServiceNow(const std::wstring& name);

// Stops and deletes the named service when the test ends, whatever the test did to it.
class ServiceCleanup {
public:
    explicit ServiceCleanup(std::wstring name) : name_(std::move(name)) {}
    ~ServiceCleanup() { DeleteServiceNow(name_); }
    ServiceCleanup(const ServiceCleanup&) = delete;
    ServiceCleanup& operator=(const ServiceCleanup&) = delete;

private:
    std::wstring name_;
};

}  // namespace nv::test

// In a test body or SetUp: skips when the stand-in service is missing, fails instead under CI.
#define NV_REQUIRE_TEST_SERVICE()                                               \
    do {                                                                        \
        if (::nv::test::TestServiceProgram().empty()) {                         \
            if (::nv::test::RunningInCi())                                      \
                FAIL() << "nv-test-service.exe is missing from the build tree"; \
            GTEST_SKIP() << "nv-test-service.exe is missing";                   \
        }                                                                       \
    } while (false)
