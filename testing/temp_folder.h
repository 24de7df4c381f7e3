#pragma once
// A fresh, empty temporary folder for a Windows test, removed with its content when the test ends.
// Under Wine a test may also need a Linux symbolic link inside it (Windows links cannot be made
// there); MakeLinuxLink makes one, and the removal never follows one out of the folder.

#include <optional>
#include <string>

namespace nv {

class TempFolder {
public:
    // A new folder under the system's temporary folder.
    TempFolder();
    // A new folder under the given existing folder.
    explicit TempFolder(const std::wstring& parent);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder's full path, without a trailing backslash.
    const std::wstring& Path() const { return path_; }
    // Path() + "\" + relative.
    std::wstring Join(const std::wstring& relative) const;

    // Helpers on paths relative to the folder (plain Windows calls, no link checks).
    bool WriteFile(const std::wstring& relative, const std::string& bytes) const;
    std::optional<std::string> ReadFile(const std::wstring& relative) const;
    bool MakeFolder(const std::wstring& relative) const;  // makes missing parents too
    bool Exists(const std::wstring& relative) const;
    bool IsFolder(const std::wstring& relative) const;

private:
    std::wstring path_;
};

// The Linux path of a Windows path (Wine only); empty when there is none.
std::string LinuxPathOf(const std::wstring& windowsPath);

// Makes a Linux symbolic link at linkPath (a Windows path) pointing at target (a Windows path),
// and waits until Windows sees it. False outside Wine or when it did not appear.
bool MakeLinuxLink(const std::wstring& target, const std::wstring& linkPath);
// Removes such a link (never its target) and waits until it is gone.
bool RemoveLinuxLink(const std::wstring& linkPath);

}  // namespace nv
