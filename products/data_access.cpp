/*
 * Builds protected security texts owned by Administrators, with the given SID in the last allow
 * entry.
 */
#include "products/data_access.h"

namespace nv {

std::wstring CoreDataSddl(const std::wstring& sid) {
    return L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;" + sid + L")";
}

std::wstring GrantReadSddl(const std::wstring& sid) {
    return L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;" + sid + L")";
}

}  // namespace nv
