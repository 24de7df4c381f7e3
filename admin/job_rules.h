#pragma once
// The small rules the elevated copy applies to a job's members before it touches anything: which
// service names are the maker's, which nonces the core signs, which product codes may name a folder
// in Program Files\Norvale, and how the messages of several steps are joined.

#include <span>
#include <string>
#include <string_view>

#include "config/service_products.h"

namespace nv {

// The maker's lower-case brand word that begins every service name of the maker.
inline constexpr wchar_t kMakerServicePrefix[] = L"norvale";
// The longest service name a job may name, in UTF-16 units.
inline constexpr std::size_t kMaxJobServiceName = 80;
// The folder of the installed-file records inside Program Files\Norvale.
inline constexpr char kRecordsFolderName[] = "fingerprints";

// Each UTF-16 unit lower-cased by the runtime's wide lower-casing.
std::wstring ToLowerWide(std::wstring_view text);
// The lower-cased name begins with "norvale".
bool IsMakerServiceName(std::wstring_view name);
// A maker's service name of at most 80 units, each a letter, a digit, "-", "." or "_".
bool IsJobServiceName(std::wstring_view name);
// 1 to 256 bytes, each from "!" to "~".
bool IsSignableNonce(std::string_view nonce);
// A code that would name another folder of Program Files\Norvale than a product's own: the records
// folder, or a temporary folder or mark of an install (".old", ".new", ".download", ".running"), in
// any letter case and with any trailing dots or blanks, which Windows drops from a name.
bool IsReservedProductFolderName(std::string_view code);
// b alone when a is exactly "Removed.", else a + " " + b.
std::string JoinRemovalMessage(const std::string& a, const std::string& b);

// The table's entry for the code; null when the code is not a service product of this build.
const ServiceProductEntry* FindServiceProduct(std::string_view code,
                                              std::span<const ServiceProductEntry> table);

}  // namespace nv
