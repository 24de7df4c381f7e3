#include "linux/package_transfer.h"

namespace nv {

bool IsSafeToken(std::string_view text) {
    if (text.empty() || text.size() > 200) {
        return false;
    }
    for (const char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '+' && c != '-' && c != '.' && c != '_') {
            return false;
        }
    }
    return true;
}

std::string LinuxPackageName(const Product& product) {
    return product.code + "-" + product.version + "-linux-x64.tar.gz";
}

}  // namespace nv
