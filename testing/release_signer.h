// Signs releases the way the maker's release tooling does, for tests: the
// test profile compiles in the public halves of two keys whose private halves
// live in testing/keys, and tests may also make fresh keys the program does
// not know. Windows only (the signing goes through BCrypt).
#pragma once

#include <string>
#include <string_view>

#include "foundation/product.h"

namespace nv {

struct TestReleaseKey {
    std::string publicKey;    // 91-byte DER SubjectPublicKeyInfo, as the program keeps keys
    std::string privateBlob;  // BCrypt ECCPRIVATEBLOB of the pair
};

// The private halves of the test profile's built-in release keys (index 0 or 1).
const TestReleaseKey& BuiltInTestReleaseKey(int index = 0);

// A fresh P-256 key pair that no build knows. Empty members on failure.
TestReleaseKey MakeTestReleaseKey();

// Base64 (88 characters) of the P1363 signature over SHA-256 of `text`;
// empty on failure.
std::string SignReleaseText(std::string_view text, const TestReleaseKey& key);

// The signature of the product's release text (code, version, platform, sha256).
std::string SignRelease(const Product& product, const TestReleaseKey& key = BuiltInTestReleaseKey());

// Sets product.signature to SignRelease(product, key) and returns the product.
Product SignedProduct(Product product, const TestReleaseKey& key = BuiltInTestReleaseKey());

// The signed release entry of an installer copy: code "installer", the version, "win-x64" and the
// program file's SHA-256, signed with the test profile's built-in key.
Product SignedInstallerEntry(const std::wstring& program, const std::string& version = "1.0.17");

}  // namespace nv
