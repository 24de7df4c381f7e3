#include "testing/scoped_variable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nv::test {
namespace {

constexpr wchar_t kName[] = L"NV_SCOPED_VARIABLE_TEST";

std::optional<std::wstring> Value(const wchar_t* name) {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, buffer.data(), 32768);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
    return buffer.substr(0, n);
}

// Whatever a set of variables does while it lives, the variable has its old value afterwards:
// also a long one, and also when the set names it twice.
TEST(ScopedVariablesTest, EveryVariableGetsBackWhatItHadBefore) {
    struct {
        const char* what;
        std::optional<std::wstring> before;
        std::wstring first;
        std::optional<std::wstring> second;  // set again under the same name
    } cases[] = {
        {"absent, set", std::nullopt, L"a", std::nullopt},
        {"present, removed", L"old", L"", std::nullopt},
        {"present, set twice", L"old", L"a", L"b"},
        {"absent, set twice", std::nullopt, L"a", L"b"},
        {"a long old value", std::wstring(5000, L'x'), L"a", std::nullopt},
    };
    for (const auto& c : cases) {
        SetEnvironmentVariableW(kName, c.before ? c.before->c_str() : nullptr);
        {
            ScopedVariables variables;
            variables.Set(kName, c.first);
            EXPECT_EQ(Value(kName), c.first.empty() ? std::nullopt : std::optional<std::wstring>(c.first))
                << c.what;
            if (c.second) {
                variables.Set(kName, *c.second);
                EXPECT_EQ(Value(kName), c.second) << c.what;
            }
        }
        EXPECT_EQ(Value(kName), c.before) << c.what;
    }
    SetEnvironmentVariableW(kName, nullptr);
}

}  // namespace
}  // namespace nv::test
