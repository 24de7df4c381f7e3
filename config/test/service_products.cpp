// The service products of the test profile: the core, and a test product whose program is the
// tests' own stand-in service (testing/tools/nv_test_service_win.cpp).
#include "config/service_products.h"

namespace nv {
namespace {

constexpr ServiceProductEntry kServiceProducts[] = {
    {"brenvik.core", "NorvaleCore", "Norvale Core", "brenvik-core.exe", ""},
    {"norvale.test-service", "NorvaleTestService", "Norvale Test Service", "bin/nv-test-service.exe", ""},
};

}  // namespace

std::span<const ServiceProductEntry> BuildServiceProductTable() {
    return kServiceProducts;
}

}  // namespace nv
