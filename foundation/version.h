// Which texts count as product codes and versions, and the one order of
// versions every comparison in the program uses (newer release, update
// offered, below a floor, installer new enough, order of older versions).
// Byte-based: only ASCII letters and digits count as letters and digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// 1 to 64 bytes; first a lower-case ASCII letter or digit; then lower-case
// letters, digits, '-', '.', '_'; never ending in '.' and never holding "..".
// A code names a folder, and Windows drops a name's trailing dots: "x." would
// open the folder of "x" under another spelling (another lock, another check).
bool IsProductCode(std::string_view text);
// The manifest reader's name for the same test; always the same answer.
bool IsManifestProductCode(std::string_view text);

// A product list's version: 1 to 40 bytes, first a digit, then ASCII letters,
// digits, '+', '-', '.'.
bool IsLooseVersion(std::string_view text);

// The strict form: 1 to 4 dot-separated runs of digits, optionally followed by
// '-' or '+' and a suffix of 1 to 40 letters, digits, '-' or '.'.
bool IsVersion(std::string_view text);

// Splits a version into its numeric parts (a run too large for 64 bits counts
// as the largest value) and its pre-release text (after '-', up to '+').
// Build information after '+' takes no part. No leading 'v' is skipped.
void SplitVersion(std::string_view version, std::vector<std::uint64_t>& parts, std::string& preRelease);

// Cuts at every '.', keeping empty pieces; "" gives one empty piece.
std::vector<std::string> SplitOnDots(std::string_view text);

// -1 when first is older, 0 when equal in the version order, 1 when newer.
int CompareVersions(std::string_view first, std::string_view second);

}  // namespace nv
