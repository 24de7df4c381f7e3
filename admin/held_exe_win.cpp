#include "admin/held_exe.h"

#include <windows.h>

#include "foundation/encoding.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"

namespace nv {

HeldExe::HeldExe(HeldExe&& other) noexcept : handle(other.handle), path(std::move(other.path)) {
    other.handle = nullptr;
    other.path.clear();
}

HeldExe& HeldExe::operator=(HeldExe&& other) noexcept {
    if (this == &other)
        return *this;
    Close();
    handle = other.handle;
    path = std::move(other.path);
    other.handle = nullptr;
    other.path.clear();
    return *this;
}

void HeldExe::Close() {
    if (handle != nullptr && handle != InvalidFileHandle())
        CloseHandle(handle);
    handle = nullptr;
    path.clear();
}

std::string FormatNotStarted(const std::wstring& path, std::string_view reason) {
    std::string text = "Not started: " + WideToUtf8(path) + " ";
    text.append(reason);
    text += " Running as administrator, the installer starts only a program Norvale signed.";
    return text;
}

std::string HoldAndHash(const std::wstring& path, HeldExe& held, std::string& sha256) {
    held.Close();
    sha256.clear();

    // Only this open's refusal may speak for it, not one an earlier operation left on the thread.
    ClearRefusalText();
    OwnedFileHandle file(SafeOpenFile(path, GENERIC_READ, FILE_SHARE_READ, OpenKind::OpenExisting));
    if (!file.Valid()) {
        DWORD code = GetLastError();
        std::string refusal = LastRefusalText();
        if (!refusal.empty())
            return refusal;
        return FormatNotStarted(
            path, "could not be opened and held (" + std::to_string(code) + ": is something writing it?).");
    }

    std::wstring finalPath = FinalPathOfHandle(file.Get());
    if (finalPath.empty())
        return FormatNotStarted(path, "has no path Windows will say.");

    std::optional<std::string> digest = Sha256OfOpenFile(file.Get());
    if (!digest || digest->size() != 32)
        return FormatNotStarted(path, "could not be read.");

    held.handle = file.Release();
    held.path = std::move(finalPath);
    sha256 = EncodeHex(*digest);
    return {};
}

}  // namespace nv
