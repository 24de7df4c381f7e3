/*
 * Runs VerifyRelease against real signatures made by the test signer. Release() gives a fixed
 * unsigned product; the tests sign it, change the product, the signature or the key list, and
 * compare the whole returned text, where an empty string means accepted. Most use the built-in
 * keys, so the signer's built-in test keys must be the private halves of the keys in the build's
 * table.
 */
#include "foundation/release.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/encoding.h"
#include "testing/release_signer.h"

namespace nv {
namespace {

Product Release() {
    Product release;
    release.code = "brenvik.core";
    release.name = "Brenvik Core";
    release.version = "3.4.1";
    release.platform = "win-x64";
    // 64 hexadecimal digits ending in 'f', so that setting the last one to 'e' below is a real
    // change.
    release.sha256 = std::string("0123456789abcdef0123456789abcdef") + "0123456789abcdef0123456789abcdef";
    return release;
}

// Holds the name and version of Release(), so it fits only products that keep both.
const std::string kNotMakers =
    "The signature of Brenvik Core 3.4.1 is not Norvale's, so it was refused. Nothing was changed.";

TEST(VerifyRelease, AcceptsEitherBuiltInKey) {
    // Signing with the second key as well shows that the search goes on after the first key fails.
    EXPECT_EQ(VerifyRelease(SignedProduct(Release(), BuiltInTestReleaseKey(0)), BuiltInReleaseKeys()), "");
    EXPECT_EQ(VerifyRelease(SignedProduct(Release(), BuiltInTestReleaseKey(1)), BuiltInReleaseKeys()), "");
}

TEST(VerifyRelease, AcceptsASignatureFromOtherEcdsaTooling) {
    // Made outside this program with the second test key's private half over
    // the release text of Release(): proves the text, key and signature forms.
    Product release = Release();
    release.signature =
        "GGh9dpmr4FjiB8k4xf2cknTj5VQH06qMfRJwSaxCb6ABhMzX6zPkCvJAdB5gnOosNx0EASpTkLHkjPm7xQLyyQ==";
    EXPECT_EQ(VerifyRelease(release, BuiltInReleaseKeys()), "");
}

TEST(VerifyRelease, RefusesAnyChangeOfTheSignedFields) {
    const Product signed_ = SignedProduct(Release());
    // One change for each signed field, and each keeps the field's length, so that only the
    // content can give it away.
    const std::function<void(Product&)> changes[] = {
        [](Product& p) { p.code = "brenvik.cord"; },
        [](Product& p) { p.version = "3.4.2"; },
        [](Product& p) { p.platform = "win-x65"; },
        [](Product& p) { p.sha256[63] = 'e'; },
    };
    for (const auto& change : changes) {
        Product changed = signed_;
        change(changed);
        // The text is built from the changed version, since the refusal names the version it was
        // given: 3.4.2 in the second case.
        EXPECT_EQ(VerifyRelease(changed, BuiltInReleaseKeys()),
                  "The signature of Brenvik Core " + changed.version +
                      " is not Norvale's, so it was refused. Nothing was changed.");
    }
    // The display name is not signed.
    Product renamed = signed_;
    // The name appears in the refusal texts but not in ReleaseSignedText, so the old signature
    // still verifies.
    renamed.name = "Another Name";
    EXPECT_EQ(VerifyRelease(renamed, BuiltInReleaseKeys()), "");
}

TEST(VerifyRelease, RefusesSignaturesThatAreNotTheMakers) {
    const Product release = Release();
    const std::string good = SignRelease(release);
    std::string flipped = DecodeBase64ToString(good).value();
    // Flips one bit in the first half of the signature; the text form stays valid, so only the
    // verification can refuse it.
    flipped[17] = static_cast<char>(flipped[17] ^ 0x01);
    const std::string text =
        ReleaseSignedText(release.code, release.version, release.platform, release.sha256);
    // The first three are well-formed signatures that fail to verify: another key, a flipped bit,
    // and a text without its last newline. The others fail in decoding; 88 times 'A', for example,
    // has no padding and stands for 66 bytes. Both kinds must give the same sentence.
    const std::string refused[] = {
        SignRelease(release, MakeTestReleaseKey()),
        EncodeBase64(flipped),
        SignReleaseText(text.substr(0, text.size() - 1), BuiltInTestReleaseKey()),
        good.substr(0, 87),
        good + "=",
        good.substr(0, 87) + "A",
        good.substr(0, 86) + "A=",
        std::string(88, 'A'),
        "not a signature",
    };
    for (const std::string& signature : refused) {
        Product candidate = release;
        candidate.signature = signature;
        EXPECT_EQ(VerifyRelease(candidate, BuiltInReleaseKeys()), kNotMakers) << signature;
    }
    Product unnamed = release;
    unnamed.name.clear();
    // The well-formed signature by a foreign key, now on a release without a name.
    unnamed.signature = refused[0];
    EXPECT_EQ(VerifyRelease(unnamed, BuiltInReleaseKeys()),
              "The download's signature is not Norvale's, so it was refused. Nothing was changed.");
}

TEST(VerifyRelease, UnsignedAndKeylessRefusals) {
    Product release = Release();
    // An empty signature gets its own sentence, apart from the one for a wrong signature.
    EXPECT_EQ(VerifyRelease(release, BuiltInReleaseKeys()),
              "Brenvik Core 3.4.1 is not signed by Norvale, so it was refused. Nothing was changed.");
    release.name.clear();
    EXPECT_EQ(VerifyRelease(release, BuiltInReleaseKeys()),
              "The download is not signed by Norvale, so it was refused. Nothing was changed.");
    // No key at all: the same answer whatever the release holds.
    EXPECT_EQ(VerifyRelease(release, {}), NoReleaseKeyText());
    // Even a properly signed release is refused when the list is empty, since nothing can verify
    // it.
    EXPECT_EQ(VerifyRelease(SignedProduct(Release()), {}), NoReleaseKeyText());
}

TEST(VerifyRelease, PassesOverUnusableKeysToTheNextOne) {
    const Product release = SignedProduct(Release());
    const std::string good = BuiltInTestReleaseKey().publicKey;
    std::string otherHeader = good;
    otherHeader[0] = 0x31;
    std::string offCurve = good;
    // Byte 40 lies in X, so length and header still pass and the key is stopped only in the import
    // or the verification.
    offCurve[40] = static_cast<char>(offCurve[40] ^ 0x55);
    const std::string unusable[] = {good.substr(0, 90), good + '\0', otherHeader, offCurve, ""};
    for (const std::string& first : unusable) {
        // Alone, the bad key gives the ordinary refusal and not the one for an empty list;
        // followed by the good key, it must not stop the search.
        EXPECT_EQ(VerifyRelease(release, {first}), kNotMakers);
        EXPECT_EQ(VerifyRelease(release, {first, good}), "");
    }
}

TEST(VerifyRelease, UsesTheKeyListItIsGiven) {
    // A new key pair that is not in the built-in list: accepted when its public half is passed,
    // refused against the built-in keys.
    const TestReleaseKey fresh = MakeTestReleaseKey();
    ASSERT_EQ(fresh.publicKey.size(), 91u);
    const Product release = SignedProduct(Release(), fresh);
    EXPECT_EQ(VerifyRelease(release, {fresh.publicKey}), "");
    EXPECT_EQ(VerifyRelease(release, BuiltInReleaseKeys()), kNotMakers);
}

}  // namespace
}  // namespace nv
