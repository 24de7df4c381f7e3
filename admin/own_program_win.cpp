/*
 * Holds a program file open, remembers its SHA-256 and accepts a copy only when its bytes give the
 * same digest. Hold has to succeed first: until then CopyTo and HoldCopy answer with the refusal
 * text and touch no target. CopyTo checks a copy as it is made, and HoldCopy checks it again when
 * it is about to be used. HoldOwnProgram and OwnProgram work on one holder shared by the whole
 * process.
 */
#include "admin/own_program.h"

#include <windows.h>

#include <optional>

#include "foundation/encoding.h"
#include "foundation/file_blocks.h"
#include "foundation/file_rules.h"
#include "foundation/locations.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"

namespace nv {

namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;
constexpr char kNoCopyText[] = "This installer makes no copy of itself: ";

HeldProgram& OwnSlot() {
    static HeldProgram own;
    return own;
}

}  // namespace

std::string NotOwnCopyText(const std::wstring& path) {
    return "Not started: " + WideToUtf8(path) +
           " is not a copy of the running installer (its SHA-256 differs).";
}

std::string CopyDiffersText(const std::wstring& path) {
    return "The copy at " + WideToUtf8(path) +
           " was not the running installer's bytes (its SHA-256 differs), so it was deleted.";
}

std::string HeldProgram::Hold(const std::wstring& path) {
    // The earlier file, digest and failure go first, so a Hold that fails cannot leave the state
    // of a former one behind.
    file_.Close();
    sha256_.clear();
    failure_.clear();
    if (path.empty()) {
        failure_ =
            std::string(kNoCopyText) + "Windows did not say where its own file is. Nothing was changed.";
        return failure_;
    }
    // Through no link, whether or not the process is elevated: the strict layer refuses a link, a
    // link on the way and a file with a second name.
    StrictScope strict;
    // The lambda turns a bare reason into words about this path; the prefix and the closing
    // sentence are added below to whatever text comes back.
    const std::string refusal = HoldAndHashFramed(path, file_, sha256_, [&path](std::string_view reason) {
        return "its own file " + WideToUtf8(path) + " " + std::string(reason);
    });
    if (!refusal.empty())
        failure_ = kNoCopyText + refusal + " Nothing was changed.";
    return failure_;
}

std::string HeldProgram::NotHeldText() const {
    return failure_.empty() ? std::string(kNoCopyText) + "it does not hold its own file. Nothing was changed."
                            : failure_;
}

std::string HeldProgram::CopyTo(const std::wstring& to, bool replace, const std::string& copyFailed) const {
    if (!Held())
        return NotHeldText();
    // Drops a refusal left by an earlier file operation, so RefusalOr below can only report one
    // from this opening.
    ClearRefusalText();
    // Nobody else may open the copy until it is whole and checked.
    OwnedFileHandle target(SafeOpenFile(to, GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                        replace ? OpenKind::CreateAlways : OpenKind::CreateNew));
    if (!target.Valid())
        return RefusalOr(copyFailed);
    // In blocks of 64 KiB: 200,004 bytes make three blocks of 65,536 and a last one of 3,396.
    const bool written = ReadEachBlock(
        file_.handle, kCopyBlock,
        [&target](const void* data, std::size_t size) { return WriteAll(target.Get(), data, size); });
    const std::optional<std::string> digest =
        written ? Sha256OfOpenFile(target.Get()) : std::optional<std::string>();
    // No digest means that either the writing or the hashing failed. The DELETE access asked for
    // at opening lets the partial file be removed through its own handle.
    if (!digest) {
        DeleteOnClose(target.Get(), false);
        return copyFailed;
    }
    if (EncodeHex(*digest) != sha256_) {
        DeleteOnClose(target.Get(), false);
        return CopyDiffersText(to);
    }
    return {};
}

std::string HeldProgram::HoldCopy(const std::wstring& path, HeldExe& copy) const {
    copy.Close();
    if (!Held())
        return NotHeldText();
    std::string sha256;
    if (std::string refusal = HoldAndHash(path, copy, sha256); !refusal.empty())
        return refusal;
    // The file is already held here, so it must be closed again to keep the rule that a refusal
    // leaves `copy` empty.
    if (sha256 != sha256_) {
        copy.Close();
        return NotOwnCopyText(path);
    }
    return {};
}

std::string HoldOwnProgram() {
    // The static's initialiser runs once, even when threads call together; later calls get the
    // stored answer, a failure included.
    static const std::string answer = OwnSlot().Hold(OwnProgramPath());
    return answer;
}

const HeldProgram& OwnProgram() {
    return OwnSlot();
}

}  // namespace nv
