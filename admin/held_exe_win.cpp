/*
 * Opens a file for reading with read sharing only and takes both its final path and its digest
 * through that one handle. HeldExe owns the handle and closes it when it is destroyed, replaced or
 * told to. HoldAndHashFramed fills its outputs only after the open, the path and the digest have
 * all succeeded. HoldAndHash is the same work with the installer's own wording around the reasons.
 */
#include "admin/held_exe.h"

#include <windows.h>

#include "foundation/encoding.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"

namespace nv {

HeldExe::HeldExe(HeldExe&& other) noexcept : handle(other.handle), path(std::move(other.path)) {
    // The source must give the handle up, or both destructors would close it.
    other.handle = nullptr;
    other.path.clear();
}

HeldExe& HeldExe::operator=(HeldExe&& other) noexcept {
    if (this == &other)
        return *this;
    // What this object held is closed before the handle is overwritten; otherwise it would leak
    // and keep its file locked.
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
    return HoldAndHashFramed(path, held, sha256,
                             [&path](std::string_view reason) { return FormatNotStarted(path, reason); });
}

std::string HoldAndHashFramed(const std::wstring& path, HeldExe& held, std::string& sha256,
                              const std::function<std::string(std::string_view reason)>& frame) {
    held.Close();
    sha256.clear();

    // Only this open's refusal may speak for it, not one an earlier operation left on the thread.
    ClearRefusalText();
    OwnedFileHandle file(SafeOpenFile(path, GENERIC_READ, FILE_SHARE_READ, OpenKind::OpenExisting));
    if (!file.Valid()) {
        // Read before any other call, since a later one could replace the thread's error code.
        DWORD code = GetLastError();
        std::string refusal = LastRefusalText();
        if (!refusal.empty())
            return refusal;
        return frame("could not be opened and held (" + std::to_string(code) +
                     ": is something writing it?).");
    }

    std::wstring finalPath = FinalPathOfHandle(file.Get());
    if (finalPath.empty())
        return frame("has no path Windows will say.");

    std::optional<std::string> digest = Sha256OfOpenFile(file.Get());
    // The digest is raw bytes here, 32 for SHA-256; EncodeHex below makes the 64 digits.
    if (!digest || digest->size() != 32)
        return frame("could not be read.");

    // From here the record, not the local owner, must close the handle.
    held.handle = file.Release();
    held.path = std::move(finalPath);
    sha256 = EncodeHex(*digest);
    return {};
}

}  // namespace nv
