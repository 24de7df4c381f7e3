/*
 * Decides whether an opened handle may be used, working only on facts already read about it, and
 * holds the small state around such decisions. HandleFacts can pass through ApplyHandleFactsHook
 * and then JudgeHandle, whose reason fits into RefusalSentence; the finished text, once set,
 * replaces the caller's own in RefusalOr. Refusal text and strict depth belong to one thread and
 * need no lock. The hook is shared by the whole process, so a mutex guards it.
 */
#include "foundation/file_rules.h"

#include <memory>
#include <mutex>
#include <utility>

namespace nv {
namespace {

thread_local std::string t_refusalText;
thread_local int t_strictDepth = 0;

std::mutex g_hookLock;
std::shared_ptr<const HandleFactsHook> g_hook;

}  // namespace

std::string ReasonLinkOnTheWay(const std::string& finalPathCompareForm) {
    return "is reached through a link on the way (Windows opens " + finalPathCompareForm + " for it)";
}

std::string RefusalSentence(const std::string& pathUtf8, const std::string& reason) {
    return "Refused: " + pathUtf8 + " " + reason +
           ". Running as administrator, the installer follows no link in your folders, so it stopped there.";
}

void SetRefusalText(std::string text) {
    t_refusalText = std::move(text);
}
void ClearRefusalText() {
    t_refusalText.clear();
}
std::string LastRefusalText() {
    return t_refusalText;
}
std::string RefusalOr(const std::string& userText) {
    return t_refusalText.empty() ? userText : t_refusalText;
}

int StrictDepth() {
    return t_strictDepth;
}
void EnterStrictScope() {
    ++t_strictDepth;
}
void LeaveStrictScope() {
    --t_strictDepth;
}

bool IsFolderAttributes(std::uint32_t attributes) {
    return (attributes & kAttributeDirectory) != 0;
}

bool IsLinkAttributes(std::uint32_t attributes, std::uint32_t reparseTag) {
    if ((attributes & kAttributeReparsePoint) == 0)
        return false;
    // A folder placeholder of a cloud or deduplication driver is no link; a file with any reparse
    // point is refused.
    return !IsFolderAttributes(attributes) || (reparseTag & kReparseTagNameSurrogate) != 0;
}

HandleJudgement JudgeHandle(const HandleFacts& facts, PathKind kind,
                            const std::function<std::string(const std::wstring&)>& toUtf8) {
    // Starts as Pass with no reason, so a handle that no check below objects to passes.
    HandleJudgement j;
    if (IsLinkAttributes(facts.attributes, facts.reparseTag)) {
        j.verdict = HandleVerdict::Refused;
        j.reason = kReasonIsLink;
        return j;
    }
    const std::wstring finalForm = NormalizeFinalPath(facts.finalPath);
    // The empty checks come first because two missing paths would otherwise compare equal and
    // pass.
    if (facts.finalPath.empty() || facts.askedLongPath.empty() ||
        finalForm != NormalizeFinalPath(facts.askedLongPath)) {
        j.verdict = HandleVerdict::Refused;
        j.reason = ReasonLinkOnTheWay(toUtf8(finalForm));
        return j;
    }
    const bool folder = IsFolderAttributes(facts.attributes);
    // An unread count is refused just like 0 or 2, even for PathKind::Either.
    if (!folder && (!facts.linkCountKnown || facts.linkCount != 1)) {
        j.verdict = HandleVerdict::Refused;
        j.reason = kReasonSecondName;
        return j;
    }
    if (kind == PathKind::File && folder) {
        j.verdict = HandleVerdict::NotAFile;
    } else if (kind == PathKind::Folder && !folder) {
        j.verdict = HandleVerdict::NotAFolder;
    }
    return j;
}

void SetHandleFactsHookForTests(HandleFactsHook hook) {
    std::lock_guard<std::mutex> lock(g_hookLock);
    // An empty function is stored as null, which is what HasHandleFactsHook tests.
    g_hook = hook ? std::make_shared<const HandleFactsHook>(std::move(hook)) : nullptr;
}

bool HasHandleFactsHook() {
    std::lock_guard<std::mutex> lock(g_hookLock);
    return g_hook != nullptr;
}

void ApplyHandleFactsHook(HandleFacts& facts) {
    std::shared_ptr<const HandleFactsHook> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookLock);
        // Only the pointer is copied under the lock. The hook then runs unlocked, so it may itself
        // replace the hook without a deadlock, and the copy keeps it alive until it returns.
        hook = g_hook;
    }
    if (hook)
        (*hook)(facts);
}

}  // namespace nv
