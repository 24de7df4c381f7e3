// This program's own version: the installer a product list's minInstallerVersion is compared with,
// the offer of a newer installer and the footers.
#pragma once

namespace nv {

inline constexpr char kInstallerVersion[] = "1.0.17";

}  // namespace nv
