/*
 * Windows version of IsSystemSpace: asks the system's character types, and a failed query means no
 * space.
 */
#include <windows.h>

#include "corelink/core_name.h"

namespace nv {

bool IsSystemSpace(char16_t unit) {
    const wchar_t text[1] = {static_cast<wchar_t>(unit)};
    WORD type = 0;
    return GetStringTypeW(CT_CTYPE1, text, 1, &type) && (type & C1_SPACE) != 0;
}

}  // namespace nv
