#pragma once
// Points the process's log at a file of its own for a test's life and gives back what was written.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/log.h"

namespace nv::test {

class LogCapture {
public:
    LogCapture() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("nv-account-log-" + std::to_string(counter++) + "-" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".log");
        std::filesystem::remove(path_);
        SetLogTarget(path_.wstring(), false);
    }
    ~LogCapture() {
        SetLogTarget(L"", false);
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path path_;
};

}  // namespace nv::test
