/*
 * Builds SDDL text by plain string work, without calling Windows, so the result rests on the
 * arguments alone and the SIDs are inserted unchecked.
 */
#include "corelink/plimb/plimb_security.h"

namespace nv {

std::wstring SecuritySddl(int mode, std::wstring_view userSid, std::wstring_view coreSid) {
    const std::wstring user(userSid);
    const std::wstring core(coreSid);
    switch (mode) {
        case static_cast<int>(PlimbSecurity::Open):
            return L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;SU)(A;;GA;;;IU)";
        case static_cast<int>(PlimbSecurity::User):
            // D:P marks the access list protected, so no inherited entries join those written
            // here.
            return L"O:" + user + L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x120007;;;" + core + L")(A;;0x120007;;;" +
                   user + L")";
        case static_cast<int>(PlimbSecurity::AdminUser):
            return L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x120007;;;" + core + L")S:(ML;;NWNR;;;HI)";
        default:
            return L"";
    }
}

}  // namespace nv
