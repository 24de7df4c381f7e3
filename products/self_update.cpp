#include "products/self_update.h"

#include "foundation/installer_version.h"
#include "foundation/version.h"

namespace nv {

bool IsNewerThanThisInstaller(const Product& product) {
    return CompareVersions(product.version, kInstallerVersion) > 0;
}

std::string NotNewerText(std::string_view version) {
    return "The installer " + std::string(version) + " is not newer than this one (" + kInstallerVersion +
           "). Nothing was changed.";
}

std::string UpdateFailedText(std::string_view reason) {
    return "The installer could not be updated: " + std::string(reason) +
           "\n\nThe old version is still where it was.";
}

std::string StartAgainText() {
    return std::string("The installer is updated to ") + kInstallerVersion +
           ". Start it again from the Start menu: running as administrator, the installer starts no program "
           "whose release signature it cannot check.";
}

std::string OldProgramKeptAtText(std::string_view oldPath, std::string_view program) {
    return "The old installer could not be put back either: it is kept as " + std::string(oldPath) +
           ". Rename it to " + std::string(program) + " to use it again.";
}

}  // namespace nv
