#include "products/firewall.h"

namespace nv {

std::wstring NetshDeleteRuleCommandLine(const std::wstring& netshPath, const std::wstring& rule) {
    // Callers pass fixed rule names that hold no double quote, so the name is not escaped.
    return L"\"" + netshPath + L"\" advfirewall firewall delete rule name=\"" + rule + L"\"";
}

}  // namespace nv
