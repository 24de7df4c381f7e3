#pragma once
// The signed release entry of an installer copy, kept in two places: the release file beside the
// copy (its full path + ".release", compact JSON) and the running installer's own signed entry, one
// per process. A copy is started as administrator only when its signed entry is known.

#include <optional>
#include <span>
#include <string>

#include "foundation/product.h"
#include "foundation/release.h"

namespace nv {

// The release keys every signature check of the administrator step uses, decided once per process:
// a test key when elevated with trusted test hooks, else the built-in keys.
const ReleaseKeyList& TrustedReleaseKeys();

// Writes program + ".release" atomically from the entry's code, version, platform, sha256 and
// signature, in that order.
bool WriteReleaseFile(const std::wstring& program, const Product& entry);
// True (and `entry` filled) only for a file of at most 4096 bytes holding a JSON object whose code is
// "installer", whose version is `expectedVersion` (when that is not empty) and whose signature checks.
bool ReadReleaseFile(const std::wstring& program, const std::string& expectedVersion, Product& entry);

// Recognises the running file among the product list's entries and keeps its entry as the own
// signed entry, repairing the running file's release file when needed.
bool KeepOwnSignedEntry(std::span<const Product> products, const std::wstring& runningFile,
                        const std::string& ownVersion);

// The process's own signed entry. The window thread replaces it while workers read it, so both go
// through one lock and readers get a copy.
void SetOwnSignedEntry(std::optional<Product> entry);
std::optional<Product> OwnSignedEntry();

}  // namespace nv
