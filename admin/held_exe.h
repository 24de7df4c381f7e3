#pragma once
// A file held open against writers between its check and its use: opened for reading with read
// sharing only, so nobody can write, replace or delete it while it is held. HoldAndHash takes the
// SHA-256 through the held handle, so the digest is that of the bytes that stay held.

#include <functional>
#include <string>
#include <string_view>

#include "foundation/file_handles.h"

namespace nv {

class HeldExe {
public:
    HeldExe() = default;
    ~HeldExe() { Close(); }
    HeldExe(HeldExe&& other) noexcept;
    HeldExe& operator=(HeldExe&& other) noexcept;
    HeldExe(const HeldExe&) = delete;
    HeldExe& operator=(const HeldExe&) = delete;

    // Closes the handle and clears the path; the object stays usable.
    void Close();
    bool Held() const { return handle != nullptr; }

    FileHandle handle = nullptr;  // read access, read sharing only; null when nothing is held
    std::wstring path;            // the open file's final path as Windows reports it; empty when none
};

// "Not started: " + path + " " + reason + " Running as administrator, the installer starts only a
// program Norvale signed."
std::string FormatNotStarted(const std::wstring& path, std::string_view reason);

// Holds the file and computes its SHA-256 (64 lower-case hexadecimal digits) through the held
// handle. Empty on success; otherwise the refusal text, with `held` and `sha256` left empty.
std::string HoldAndHash(const std::wstring& path, HeldExe& held, std::string& sha256);
// The same with the reasons framed by `frame` instead of FormatNotStarted; the file layer's own
// refusal text is answered as it is.
std::string HoldAndHashFramed(const std::wstring& path, HeldExe& held, std::string& sha256,
                              const std::function<std::string(std::string_view reason)>& frame);

}  // namespace nv
