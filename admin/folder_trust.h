#pragma once
// Before the administrator step writes a program that will run as a service or as administrator, it
// makes sure that nobody but the system and the administrators can change the folder it writes into
// or any folder above it; otherwise another account could swap a file or folder on the way between
// the check and the use. Every check answers an empty text when the folder may be trusted, else one
// sentence that names the folder and the reason.
//
// SIDs and access lists are Windows' PSID and PACL, passed as void* so that this header needs no
// Windows header.

#include <cstdint>
#include <string>

#include "foundation/file_handles.h"

namespace nv {

// Which rights of an untrusted account make a folder untrusted, by the folder's place in the chain.
enum class FolderTrustKind : int { Folder = 0, Ancestor = 1, DriveRoot = 2 };

// The refused rights of a kind; any value other than Ancestor and DriveRoot counts as Folder.
std::uint32_t FolderTrustMask(FolderTrustKind kind);
// What an untrusted entry with this whole access mask allows: "take full control of", ...,
// "add or write files in".
const char* AccessPhrase(std::uint32_t mask);

// The administrator-only descriptor of a new folder.
inline constexpr wchar_t kAdminOnlyFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// True for a valid SID that is LocalSystem, the Administrators group or the TrustedInstaller service.
bool IsTrustedOwner(const void* sid);
// The SID's string form (or "an account"), followed by " (" + the account + ")" when Windows names it.
std::string DescribeAccount(const void* sid);

// Judges an owner and an access list (may be null) of the folder named `folder` (UTF-8).
std::string CheckFolderAcl(const std::string& folder, const void* owner, const void* acl,
                           FolderTrustKind kind);
// Opens the folder without following a link, for reading its rights only, and judges it.
std::string CheckOneFolder(const std::wstring& path, FolderTrustKind kind);
// Judges an already opened folder (opened with READ_CONTROL) by its handle; `path` names it in texts.
std::string CheckOpenedFolder(FileHandle folder, const std::wstring& path, FolderTrustKind kind);
// Checks the folder and every folder above it up to its drive root.
std::string CheckFolderChain(const std::wstring& path);
// Makes a new folder (it must not exist) that only the system and the administrators can change.
std::string MakeAdminOnlyFolder(const std::wstring& path);

}  // namespace nv
