/*
 * Makes the sentences and plan lines a removal shows, and decides by name alone which folders,
 * files and services belong to it. The functions work on values handed in and do not look at the
 * disk, the registry or the service manager; DeleteFailureReason also writes to the log. Names are
 * put in ASCII lower case before they are compared, so the texts they are compared with must be
 * lower case too. The two leftover tests share one table of endings, and JoinEnglish supplies the
 * lists of names inside the longer sentences.
 */
#include "products/removal.h"

#include <algorithm>

#include "admin/jobs.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace nv {

namespace {

// When the core's service is itself among the products, its own removal step can take the core's
// data along, so the plan needs no separate step for it.
bool HasRecordedCoreService(const RemovalInventory& inventory) {
    return std::any_of(inventory.products.begin(), inventory.products.end(),
                       [](const RemovalProduct& p) { return p.isService && p.code == kCoreCode; });
}

// What an install or an uninstall that ended half way leaves beside a product folder.
constexpr std::wstring_view kLeftoverSuffixes[] = {L".download", L".new",      L".old",
                                                   L".running",  L".removing", L".start-held"};

}  // namespace

bool IsInstallLeftoverName(std::wstring_view name) {
    const std::wstring lowered = AsciiLowered(name);
    for (const std::wstring_view suffix : kLeftoverSuffixes) {
        // The name must be longer than the ending: "arena.new" is a leftover, a bare ".new" is
        // not.
        if (lowered.size() > suffix.size() && lowered.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

bool IsInstallLeftoverOf(std::wstring_view name, std::string_view code) {
    const std::wstring lowered = AsciiLowered(name);
    // Product codes are ASCII (IsProductCode): each byte is one unit.
    const std::wstring product = AsciiLowered(std::wstring(code.begin(), code.end()));
    // Without this check an empty code would match a bare ".new", since 0 + 4 is its whole length.
    if (product.empty()) {
        return false;
    }
    for (const std::wstring_view suffix : kLeftoverSuffixes) {
        // The exact length rules out anything between code and ending. For "arena", "arena.new"
        // fits with 5 + 4 = 9, while "arena.old.new" begins and ends right but has 13 characters.
        if (lowered.size() == product.size() + suffix.size() && lowered.starts_with(product) &&
            lowered.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

std::string InstallerStaysText(const std::vector<std::string>& names) {
    return "The installer stays: another window of it is changing " + JoinEnglish(names) +
           " right now. Press the button again when it is done. What was removed before stays removed.";
}

std::string LeftBehindText(const std::string& path) {
    return "Not removed: " + path +
           " (an install that ended half way left it; it needs administrator rights, or a file in it is in "
           "use).";
}

std::optional<std::uint32_t> FinishingCopyProcessId(std::wstring_view name) {
    constexpr std::wstring_view prefix = L"norvale.installer.removal-";
    constexpr std::wstring_view suffix = L".exe";
    const std::wstring lowered = AsciiLowered(name);
    // At least one character must stand between prefix and suffix. This also keeps the length
    // subtracted below from wrapping round.
    if (lowered.size() <= prefix.size() + suffix.size() || !lowered.starts_with(prefix) ||
        !lowered.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::wstring_view digits =
        std::wstring_view(lowered).substr(prefix.size(), lowered.size() - prefix.size() - suffix.size());
    // Ten digits are enough for the largest 32-bit number, 4294967295, and cannot overflow the
    // 64-bit sum below. Leading zeros count towards the ten.
    if (digits.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const wchar_t c : digits) {
        if (c < L'0' || c > L'9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    // Ten digits can still be too large: 4294967296 passes the length check and is refused here.
    if (value > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string FinisherNotStartedText(const std::string& folder, const std::string& error) {
    // The fixed text stands in for an empty error, so reason has a last character to look at. The
    // full stop is added only when missing, because another sentence follows.
    std::string reason = error.empty() ? std::string(kFinisherNotStartedText) : error;
    if (reason.back() != '.') {
        reason += '.';
    }
    return "Norvale is removed, but the installer's own folder stays: " + folder +
           ". The copy that removes it could not be started: " + reason +
           " Its entry in Installed apps stays, so you can remove it from there again.";
}

std::string FinisherFailedText(const std::string& folder) {
    return "Norvale is removed, but the installer's own folder could not be removed (is it running?): " +
           folder + ". Its entry in Installed apps stays, so you can remove it from there again.";
}

std::string JoinEnglish(const std::vector<std::string>& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            // Only the last text is preceded by "and": of three, the second gets ", " and the
            // third " and ".
            joined += i + 1 == texts.size() ? " and " : ", ";
        }
        joined += texts[i];
    }
    return joined;
}

std::string RemovalProductTitle(const RemovalProduct& p) {
    return p.version.empty() ? p.name : p.name + " " + p.version;
}

std::vector<std::string> DescribeRemovalPlan(const RemovalInventory& inventory, bool deleteData) {
    std::vector<std::string> lines;
    for (const RemovalProduct& p : inventory.products) {
        lines.push_back(p.isService ? "Removing the service " + RemovalProductTitle(p) + " (administrator)"
                                    : "Removing " + RemovalProductTitle(p));
    }
    // An empty coreData means there is nothing that may be offered for deletion, so no line
    // promises it.
    if (deleteData && !HasRecordedCoreService(inventory) && !inventory.coreData.empty()) {
        lines.push_back("Deleting the core's data (administrator)");
    }
    lines.push_back(
        "Removing the installer: its shortcuts, its start with Windows, its entry in Installed apps");
    if (deleteData) {
        lines.push_back("Deleting your data and this computer's keys");
    }
    return lines;
}

// Expects at least one name; the verb and pronoun turn singular for exactly one.
std::string RunningProductsText(const std::vector<std::string>& names, const std::string& tail) {
    const bool one = names.size() == 1;
    return JoinEnglish(names) + (one ? " is" : " are") + " running. Close " + (one ? "it" : "them") +
           " first, then press the button again." + tail;
}

std::string DeleteFailureReason(std::uint32_t code) {
    // These codes share one reason and are not logged. For any other code the number goes to the
    // log, since the text returned does not carry it.
    if (code == 5 || code == 32 || code == 33 || code == 1224) {
        return kInUseReason;
    }
    LogLine(WindowsErrorText("removal: a delete", code));
    return kNotDeletedReason;
}

std::vector<std::wstring> UserDataItemsFromNames(const std::wstring& roaming,
                                                 const std::wstring& productsName,
                                                 const std::vector<std::wstring>& names) {
    std::vector<std::wstring> items;
    // Without the roaming folder the paths below would begin with a bare backslash and point to
    // the root of the current drive.
    if (roaming.empty()) {
        return items;
    }
    const std::wstring skip = AsciiLowered(productsName);
    for (const std::wstring& name : names) {
        if (name == L"." || name == L".." || name.empty()) {
            continue;
        }
        const std::wstring lowered = AsciiLowered(name);
        // Only the comparison uses the lowered name; the path keeps the spelling it was given.
        if (lowered == skip || lowered.starts_with(L"removed-")) {
            continue;
        }
        items.push_back(roaming + L"\\" + name);
    }
    std::sort(items.begin(), items.end());
    return items;
}

// Any one of the three signs is enough. The name need not begin with "norvale" for the two path
// tests to match, so the caller has to narrow the list to the maker's services first.
bool IsCoreServiceEntry(const std::wstring& name, const std::wstring& commandLine,
                        const std::wstring& coreFolderLowered) {
    const std::wstring path = AsciiLowered(commandLine);
    return AsciiLowered(name) == L"norvalecore" ||
           (!coreFolderLowered.empty() && path.find(coreFolderLowered) != std::wstring::npos) ||
           path.find(L"norvale.brenvik.core.service") != std::wstring::npos;
}

}  // namespace nv
