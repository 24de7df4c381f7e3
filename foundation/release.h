// Release signatures: every release the system installs carries the maker's
// ECDSA P-256 signature over its identifying fields. This decides whether a
// release's signature is the maker's, and keeps the built-in release keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/product.h"

namespace nv {

// The fields of one release that the signature check reads.
struct ReleaseRecord {
    std::string code;
    std::string name;  // display name; may be empty
    std::string version;
    std::string platform;
    std::string sha256;
    std::string signature;  // Base64 of r || s (88 characters)
};

ReleaseRecord ReleaseRecordOf(const Product& product);

// Release public keys: each a byte string, usable when it is a 91-byte DER
// SubjectPublicKeyInfo of a P-256 key.
using ReleaseKeyList = std::vector<std::string>;

// The text a release signature covers:
// "nv-release-v1\n" code "\n" version "\n" platform "\n" sha256 "\n".
std::string ReleaseSignedText(std::string_view code, std::string_view version, std::string_view platform,
                              std::string_view sha256);

// The process-wide list of built-in keys, made on first use.
const ReleaseKeyList& BuiltInReleaseKeys();

// The built-in keys read from the build's compiled-in table, in table order;
// unused entries are skipped.
ReleaseKeyList LoadBuiltInReleaseKeys();

// Empty when the release's signature verifies under some key of the list;
// otherwise the user text of the refusal.
std::string VerifyRelease(const ReleaseRecord& release, const ReleaseKeyList& keys);
std::string VerifyRelease(const Product& release, const ReleaseKeyList& keys);

// The pieces of the check that need no system crypto.

// True when the key has the 91-byte length and the fixed P-256 DER header.
bool IsUsableReleaseKey(std::string_view key);

// The 64 signature bytes (r || s) of an 88-character padded Base64 text, or
// nothing when the text is not exactly that form (standard alphabet only, no
// white space, zero bits after the 64th byte).
std::optional<std::string> DecodeReleaseSignature(std::string_view signature);

// The refusal texts.
std::string NoReleaseKeyText();
std::string NotSignedText(const ReleaseRecord& release);
std::string NotMakersSignatureText(const ReleaseRecord& release);

}  // namespace nv
