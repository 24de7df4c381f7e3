#pragma once
// The core runs as a Windows service under its own virtual account ("NT SERVICE\" + its service
// name), and its data lives under the installation's program-data folder. Before the core starts
// after an install or update, the administrator step makes the core's folders there and gives the
// account exactly the rights it needs. All of it runs elevated, over folders an ordinary user may
// have made first, so every place is opened without following links, checked, and changed through
// its handle only.

#include <cstdint>
#include <functional>
#include <string>

namespace nv {

class DataAccess {
public:
    virtual ~DataAccess() = default;
    // Makes and secures the core's folders under the data root for the account; empty on success.
    virtual std::string PrepareCoreFolders(const std::wstring& root, const std::wstring& account) = 0;
    // Replaces the file's rights: administrators and the system in full, the account may read.
    virtual std::string GrantRead(const std::wstring& path, const std::wstring& account) = 0;
};

// The process-wide implementation.
DataAccess& RealDataAccess();

// The rights given to the service account (Windows access masks).
inline constexpr std::uint32_t kRootAccountRights = 0x1200AB;    // list, read, create files
inline constexpr std::uint32_t kModifyAccountRights = 0x1301BF;  // modify, without deleting children

// The security texts for the account's SID in string form.
std::wstring CoreDataSddl(const std::wstring& sid);   // R\BrenvikCore
std::wstring GrantReadSddl(const std::wstring& sid);  // GrantRead
// The data root's rights when it has to be made trustworthy again: owner Administrators, protected,
// full access for the system and the administrators, and for local users what the unelevated
// installer does there: list and read the folder, create files in it (workstation.id) and read
// the files in it.
inline constexpr wchar_t kRepairedDataRootSddl[] =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200AB;;;BU)(A;OIIONP;0x120089;;;BU)";

// The account's SID in string form, empty with `error` set on failure.
std::wstring AccountSidText(const std::wstring& account, std::string& error);
// Applies a security text to the file or folder (owner when it names one, the access list and its
// protection); empty on success.
std::string ApplySddl(const std::wstring& path, const std::wstring& text);
// Adds one allow entry for the SID to the present access list of the file or folder.
std::string AddAllowEntry(const std::wstring& path, const std::wstring& sid, std::uint32_t mask,
                          std::uint32_t inheritance);

// Tests only: Wine keeps no owner of a file, so a test tells which owner (a SID in string form) a
// place of the data folders reads as. An empty function restores the real owners.
void SetDataOwnerHookForTests(std::function<void(const std::wstring& path, std::wstring& ownerSid)> hook);

}  // namespace nv
