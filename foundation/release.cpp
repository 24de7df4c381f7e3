/*
 * Supplies the parts of the release check that need no system crypto: the signed text, the
 * built-in keys, the tests of key and signature form, and the refusal sentences. VerifyRelease
 * turns a product into a record, builds the text from it, filters keys and decodes the signature
 * here, then returns one of these sentences on refusal.
 */
#include "foundation/release.h"

#include <array>
#include <cstring>

#include "config/build_config.h"
#include "foundation/key_store.h"
#include "foundation/encoding.h"

namespace nv {
namespace {

// 91 is 27 bytes of DER header followed by 32 bytes each of X and Y.
constexpr std::size_t kP256KeyLength = 91;
// 64 bytes make 21 groups of three and one byte over: 22 groups of four characters, 88 in all.
constexpr std::size_t kSignatureTextLength = 88;
constexpr std::size_t kSignatureLength = 64;

}  // namespace

ReleaseRecord ReleaseRecordOf(const Product& product) {
    // Filled by position: all six members are strings, so a changed order in ReleaseRecord would
    // still compile and mix up the fields.
    return ReleaseRecord{product.code,     product.name,   product.version,
                         product.platform, product.sha256, product.signature};
}

std::string ReleaseSignedText(std::string_view code, std::string_view version, std::string_view platform,
                              std::string_view sha256) {
    std::string text = "nv-release-v1\n";
    // The newline after each field keeps neighbours apart: code "a1" with version "2" gives
    // another text than code "a" with version "12".
    for (std::string_view field : {code, version, platform, sha256}) {
        text.append(field);
        text.push_back('\n');
    }
    return text;
}

ReleaseKeyList LoadBuiltInReleaseKeys() {
    ReleaseKeyList keys;
    for (const ReleaseKeyEntry& entry : BuildReleaseKeyTable()) {
        if (entry.bytes == nullptr || entry.length == 0)
            continue;
        // The length is passed along because key bytes may hold zeros, which would end a C string
        // early.
        keys.emplace_back(reinterpret_cast<const char*>(entry.bytes), entry.length);
    }
    return keys;
}

const ReleaseKeyList& BuiltInReleaseKeys() {
    // Initialised once even when several threads come first together; the reference stays good
    // until the program exits.
    static const ReleaseKeyList keys = LoadBuiltInReleaseKeys();
    return keys;
}

bool IsUsableReleaseKey(std::string_view key) {
    // The length is compared first, so that memcmp never reads past a short key.
    return key.size() == kP256KeyLength &&
           std::memcmp(key.data(), kP256SpkiHeader, sizeof kP256SpkiHeader) == 0;
}

std::optional<std::string> DecodeReleaseSignature(std::string_view signature) {
    // 88 characters with "==" carry exactly 64 bytes; the strict decoder also wants the unused
    // bits zero, so that one signature has exactly one text form.
    if (signature.size() != kSignatureTextLength)
        return std::nullopt;
    std::optional<std::string> bytes = DecodeBase64ToString(signature);
    if (!bytes || bytes->size() != kSignatureLength)
        return std::nullopt;
    return bytes;
}

std::string NoReleaseKeyText() {
    return "This installer knows no Norvale release key, so it installs nothing it downloads. "
           "Nothing was changed. Please download the installer again from " +
           std::string(BuildMakerWebSite()) + ".";
}

std::string NotSignedText(const ReleaseRecord& release) {
    if (release.name.empty()) {
        return "The download is not signed by Norvale, so it was refused. Nothing was changed.";
    }
    return release.name + " " + release.version +
           " is not signed by Norvale, so it was refused. Nothing was changed.";
}

std::string NotMakersSignatureText(const ReleaseRecord& release) {
    if (release.name.empty()) {
        return "The download's signature is not Norvale's, so it was refused. Nothing was changed.";
    }
    return "The signature of " + release.name + " " + release.version +
           " is not Norvale's, so it was refused. Nothing was changed.";
}

}  // namespace nv
