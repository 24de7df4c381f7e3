// Sets an environment variable of the test process for a test's lifetime (child processes the
// test starts inherit it), or removes it (no value), and puts back what was there before.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nv::test {

class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
        std::wstring buffer(32768, L'\0');
        const DWORD n = GetEnvironmentVariableW(name, buffer.data(), 32768);
        if (n > 0 && n < 32768) {
            old_ = buffer.substr(0, n);
        }
        SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

// Several variables set one after another (for a child process the test starts), put back in the
// reverse order when the object goes, so a name set twice gets back the value it had before the
// first. An empty value removes the variable.
class ScopedVariables {
public:
    ScopedVariables() = default;
    ~ScopedVariables() {
        while (!set_.empty())
            set_.pop_back();
    }
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;

    void Set(const wchar_t* name, const std::wstring& value) {
        set_.push_back(std::make_unique<ScopedVariable>(
            name, value.empty() ? std::nullopt : std::optional<std::wstring>(value)));
    }

private:
    std::vector<std::unique_ptr<ScopedVariable>> set_;
};

}  // namespace nv::test
