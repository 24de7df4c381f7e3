#pragma once
// The start of an installed archive product while the installer runs as administrator. The product
// lives in the user's own folder, so before anything of it runs it is checked against the record
// its signed download left (admin/file_record.h): the installed version must be the recorded one,
// every recorded file of an executable kind must still have its recorded SHA-256, and the folder may
// hold no other file of an executable kind, no link and no ".local" redirection. Other files (the
// product's settings, logs and data) are the product's own to change. Every checked file stays
// held against writers until the product's process ends. The product then runs as the user through the
// desktop shell when that shell is the same user's and not elevated; only where there is no such shell is it
// started as administrator, from the held program. Not running as administrator, the product is
// simply opened through the shell.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "foundation/locations.h"
#include "foundation/state.h"

namespace nv {

struct ProductStartResult {
    std::int32_t code = 3;  // 0 started; 1 cannot be checked; 2 was changed; 3 any other failure
    std::string message;    // empty when started
    bool repairOffered = false;
    std::uint32_t processId = 0;  // 0 when not started
};

inline constexpr int kMaxProductFolderDepth = 32;
inline constexpr std::uint64_t kMaxProductFolderEntries = 200000;
inline constexpr char kNotStartedText[] = "It could not be started.";
// How long a start through the desktop shell looks for the product's process before it gives up.
inline constexpr std::uint32_t kShellStartSearchMs = 10000;

class HeldExe;
struct StartOptions;
struct StartResult;

// What a start reaches of the system. Every empty member is the real one; tests give their own.
struct ProductStartSystem {
    std::function<bool()> runningAsAdministrator;  // IsStrictMode
    std::function<bool()> userShellAvailable;      // DesktopShellRunsAsThisUser
    // Has the user's desktop shell start the program; true when it took the request.
    std::function<bool(const std::wstring& program, const std::wstring& arguments,
                       const std::wstring& folder)>
        startThroughShell;  // RunThroughDesktopShell
    // The start as administrator from the held program.
    std::function<StartResult(HeldExe& held, const std::wstring& path, const std::wstring& arguments,
                              const StartOptions& options)>
        startHeld;  // StartHeldProgram
    // How long the product's process is looked for once the desktop shell took the request.
    std::uint32_t shellStartSearchMs = kShellStartSearchMs;
    // Not running as administrator: the shell's "open"; true when it opened.
    std::function<bool(const std::wstring& program, const std::wstring& arguments,
                       const std::wstring& folder)>
        openPlainly;  // ShellExecuteW
};

ProductStartResult StartInstalledProduct(const Locations& locations, const InstalledProduct& product,
                                         const std::wstring& arguments,
                                         const ProductStartSystem& system = {});

// "Not started: " + reason + " Running as administrator, the installer starts " + name + " only as its
// signed download installed it. Repair installs it again from the signed download." with code 1 or 2.
ProductStartResult RefuseUncheckable(const InstalledProduct& product, std::string_view reason);
ProductStartResult RefuseChanged(const InstalledProduct& product, std::string_view reason);

// What an entry of the product folder means for the start.
enum class FolderEntryVerdict {
    Fine,         // a recorded file, or a folder (its content is judged entry by entry)
    Link,         // a link or junction, file or folder
    LocalName,    // a name ending in ".local", which makes Windows load libraries from elsewhere
    NotRecorded,  // a file of an executable kind that the signed download did not have
};
// `relative` is the entry's path inside the product folder, `attributes` the listing's attribute
// bits and `recorded` the record's paths with the letters A to Z in lower case.
FolderEntryVerdict JudgeFolderEntry(const std::wstring& relative, std::uint32_t attributes,
                                    const std::unordered_set<std::wstring>& recorded);

// Walks the folder (its path inside the product folder is `relative`, empty at the top) and gives
// the first reason, empty when it passes. At most 200000 entries in all (`counter` counts them over
// the whole walk) and 32 levels below the product folder.
std::string ScanProductFolder(const std::wstring& folder, const std::wstring& relative,
                              const std::unordered_set<std::wstring>& recorded, std::uint64_t& counter,
                              int depth);

}  // namespace nv
