/*
 * Decides which jobs may need a window and which job files an elevated copy may take. The
 * functions work on the job's fields or on text alone: they open no file and keep no state, so
 * path and owner must be supplied by the caller.
 */
#include "admin/elevated_runner.h"

#include <algorithm>
#include <utility>

#include "foundation/text.h"

namespace nv {

namespace {

// The well-known SIDs that may own a job file besides the asking account: the administrators (the
// owner of what an elevated administrator makes) and the local system.
constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
constexpr std::string_view kLocalSystemSid = "S-1-5-18";

}  // namespace

bool JobMayChooseActivation(const Job& job) {
    const std::string op = job.GetString("op");
    return op == "choose-activation" || IsCoreApplyOrStart(job);
}

bool JobNeedsWindow(const Job& job) {
    const std::string op = job.GetString("op");
    return JobMayChooseActivation(job) || op == "move-keys-to-chip" ||
           (op == "apply" && job.GetBool("older"));
}

// Both paths must pass the same form check before the job path is split at its last backslash and
// its two halves are compared. The search for forbidden characters starts at index 2, past the
// drive's own colon.
bool IsJobFileIn(std::wstring_view jobPath, std::wstring_view jobFolder) {
    const auto plainDrivePath = [](std::wstring_view path) {
        if (path.size() < 3 || path[1] != L':' || path[2] != L'\\' || AsciiLower(path[0]) < L'a' ||
            AsciiLower(path[0]) > L'z')
            return false;
        // No second colon (a stream), no forward slash, no NUL; every part named, neither "." nor "..".
        if (path.find_first_of(std::wstring_view(L":/\0", 3), 2) != std::wstring_view::npos)
            return false;
        // For "C:\a\\b" the parts are "a" and then an empty one, which refuses the path. One
        // trailing backslash passes here, but leaves a job path with an empty name, refused below.
        for (std::size_t start = 3; start < path.size();) {
            const std::size_t end = std::min(path.find(L'\\', start), path.size());
            const std::wstring_view part = path.substr(start, end - start);
            if (part.empty() || part == L"." || part == L"..")
                return false;
            start = end + 1;
        }
        return true;
    };
    // Stopping at three characters keeps the root "C:\" whole.
    while (jobFolder.size() > 3 && jobFolder.back() == L'\\')
        jobFolder.remove_suffix(1);
    if (!plainDrivePath(jobFolder) || !plainDrivePath(jobPath))
        return false;
    const std::size_t slash = jobPath.rfind(L'\\');
    // The form check guarantees a backslash at index 2. When that is the last one, the folder
    // keeps it, so "C:\" matches a root job folder.
    const std::wstring_view folder = jobPath.substr(0, slash == 2 ? 3 : slash);
    const std::wstring_view name = jobPath.substr(slash + 1);
    const bool sameFolder = std::equal(folder.begin(), folder.end(), jobFolder.begin(), jobFolder.end(),
                                       [](wchar_t a, wchar_t b) { return AsciiLower(a) == AsciiLower(b); });
    // The full name has 4 + 32 + 5 = 41 characters; the exact length keeps the digit range below
    // within the name.
    constexpr std::size_t kDigits = 32;
    if (!sameFolder || name.size() != 4 + kDigits + 5 || !name.starts_with(L"job-") ||
        !name.ends_with(L".json"))
        return false;
    return std::all_of(name.begin() + 4, name.begin() + 4 + kDigits, [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || (AsciiLower(c) >= L'a' && AsciiLower(c) <= L'f');
    });
}

// Empty means unknown and is refused first, since two empty SIDs would match.
bool JobFileOwnerAccepted(std::string_view ownerSid, std::string_view askingSid) {
    if (ownerSid.empty() || askingSid.empty())
        return false;
    return ownerSid == askingSid || ownerSid == kAdministratorsSid || ownerSid == kLocalSystemSid;
}

}  // namespace nv
