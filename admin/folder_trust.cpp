/*
 * Holds the rules on folder rights as plain bit tests that call nothing in Windows. CheckFolderAcl
 * decides with the mask for the folder's place in the chain and uses the phrase only to word its
 * refusal.
 */
#include "admin/folder_trust.h"

namespace nv {

namespace {

constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kMaximumAllowed = 0x02000000;
constexpr std::uint32_t kFileAllAccess = 0x1F01FF;
constexpr std::uint32_t kWriteDac = 0x00040000;
constexpr std::uint32_t kWriteOwner = 0x00080000;
constexpr std::uint32_t kDelete = 0x00010000;
constexpr std::uint32_t kFileDeleteChild = 0x40;

}  // namespace

std::uint32_t FolderTrustMask(FolderTrustKind kind) {
    switch (kind) {
        case FolderTrustKind::Ancestor:
            return 0x120D0040;
        case FolderTrustKind::DriveRoot:
            // The ancestor's mask without kDelete.
            return 0x120C0040;
        default:
            return 0x520D0056;
    }
}

const char* AccessPhrase(std::uint32_t mask) {
    // The first match wins, so stronger rights are tested first. kFileAllAccess needs all its
    // bits: 0x1F01FF without 0x40 falls through to kWriteDac.
    if ((mask & (kGenericAll | kMaximumAllowed)) != 0 || (mask & kFileAllAccess) == kFileAllAccess)
        return "take full control of";
    if (mask & kWriteDac)
        return "change the rights of";
    if (mask & kWriteOwner)
        return "take the ownership of";
    if (mask & kFileDeleteChild)
        return "delete or rename what is in";
    if (mask & kDelete)
        return "delete or rename";
    return "add or write files in";
}

}  // namespace nv
