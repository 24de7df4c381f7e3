// The four security modes of the channel's kernel objects and the descriptors they give.
#pragma once

#include <string>
#include <string_view>

namespace nv {

enum class PlimbSecurity : int { None = 0, Open = 1, User = 2, AdminUser = 3 };

// The core's service account, whose SID the program's own objects grant; where that account does
// not resolve (older systems, Wine), the local system account that services run as stands in.
inline constexpr std::wstring_view kCoreServiceName = L"NorvaleCore";
inline constexpr std::wstring_view kLocalSystemSid = L"S-1-5-18";

// The SDDL of a mode, given this process's user SID and the core's SID; empty for mode 0 and any
// number outside 1 to 3.
//  1 Open: all rights to SYSTEM, the Administrators, service logons and interactive logons.
//  2 User: owned by the user; all rights to SYSTEM and the Administrators, map-read and map-write
//    (0x120007) to the core and to the user.
//  3 AdminUser: owned by the Administrators; all rights to SYSTEM and the Administrators, 0x120007
//    to the core, no entry for the user, and a high mandatory label so that no process of medium
//    integrity may write to it.
// Modes 2 and 3 carry the program's own rings, which hold activation passwords on their way to
// the core and the core's answers: only the core itself is let in, never every service.
std::wstring SecuritySddl(int mode, std::wstring_view userSid, std::wstring_view coreSid);

}  // namespace nv
