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

std::string NotTheKeptInstallerText(std::string_view given, std::string_view kept) {
    return "The installer was not updated: " + std::string(given) + " is not your kept installer (" +
           std::string(kept) + "), the only program a self-update replaces. Nothing was changed.";
}

std::string NotFromStagingFolderText(std::string_view staging) {
    return "The installer was not updated: this copy does not run from your installer's staging folder (" +
           std::string(staging) + "), where an update is unpacked. Nothing was changed.";
}

std::string NotKeptUpdatedText(std::string_view kept) {
    return "The update was not finished: this copy is not your kept installer (" + std::string(kept) +
           "). Nothing was changed.";
}

std::string NotStagedUpdatedText(std::string_view staged, std::string_view staging) {
    return "The update was not finished: " + std::string(staged) +
           " is not in your installer's staging folder (" + std::string(staging) + "). Nothing was changed.";
}

}  // namespace nv
