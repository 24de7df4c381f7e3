#pragma once
// The decisions of the safe file layer that need no system call: the thread's refusal text and
// strict depth, and the judgement of an opened handle from the facts read about it. Kept apart
// from the system calls so that every decision can be shown with facts Windows (or Wine) will not
// easily produce, such as a reparse point on the handle itself.

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/path_compare.h"

namespace nv {

// What a checked handle must be.
enum class PathKind : int { File = 0, Folder = 1, Either = 2 };

// Refusal reasons (each follows "Refused: " + path + " " in the sentence).
inline constexpr char kReasonIsLink[] = "is a link (a junction or a symbolic link)";
inline constexpr char kReasonSecondName[] = "has a second name (a hard link)";
inline constexpr char kReasonSwapped[] = "was changed while it was being removed (a link put in its place)";
std::string ReasonLinkOnTheWay(const std::string& finalPathCompareForm);

// "Refused: " + path + " " + reason + ". Running as administrator, the installer follows no link in
// your folders, so it stopped there."
std::string RefusalSentence(const std::string& pathUtf8, const std::string& reason);

// The calling thread's refusal text (UTF-8, empty at the thread's start).
void SetRefusalText(std::string text);
void ClearRefusalText();
std::string LastRefusalText();
// The thread's refusal text when one is set, else the caller's own user text.
std::string RefusalOr(const std::string& userText);

// The thread's strict depth. A StrictScope raises it for its lifetime; scopes nest.
int StrictDepth();
void EnterStrictScope();
void LeaveStrictScope();

class StrictScope {
public:
    StrictScope() { EnterStrictScope(); }
    ~StrictScope() { LeaveStrictScope(); }
    StrictScope(const StrictScope&) = delete;
    StrictScope& operator=(const StrictScope&) = delete;
};

// Attribute bits and the reparse tag flag the judgement reads (the Windows values).
inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kReparseTagNameSurrogate = 0x20000000;

// What was read about an opened handle.
struct HandleFacts {
    std::uint32_t attributes = 0;
    std::uint32_t reparseTag = 0;
    std::wstring finalPath;       // FinalPathOfHandle; empty when Windows gave none
    std::wstring askedLongPath;   // CanonicalLongPath of the asked path; empty when none
    bool linkCountKnown = false;  // read only for a non-folder
    std::uint32_t linkCount = 0;
};

enum class HandleVerdict {
    Pass,
    Refused,     // reason holds the refusal reason
    NotAFile,    // PathKind::File asked, a folder found (ERROR_DIRECTORY_NOT_SUPPORTED)
    NotAFolder,  // PathKind::Folder asked, a file found (ERROR_DIRECTORY)
};

struct HandleJudgement {
    HandleVerdict verdict = HandleVerdict::Pass;
    std::string reason;
};

bool IsFolderAttributes(std::uint32_t attributes);
// A link: a reparse point that is a file, or a folder whose tag is a name surrogate.
bool IsLinkAttributes(std::uint32_t attributes, std::uint32_t reparseTag);

// Link, link on the way, second name, kind, in this order. finalPathUtf8 converts the compare form
// of the final path for the refusal text.
HandleJudgement JudgeHandle(const HandleFacts& facts, PathKind kind,
                            const std::function<std::string(const std::wstring&)>& toUtf8);

// Tests only: lets a test change the facts read about every handle the layer checks (for example
// to give a folder the attributes of a junction). An empty function restores the real facts.
using HandleFactsHook = std::function<void(HandleFacts&)>;
void SetHandleFactsHookForTests(HandleFactsHook hook);
void ApplyHandleFactsHook(HandleFacts& facts);
bool HasHandleFactsHook();

}  // namespace nv
