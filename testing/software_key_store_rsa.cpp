/*
 * Plain-code RSA for tests: fixed keys, modular exponentiation, the public key blob and OAEP
 * padding with a hash the caller supplies. A message goes through OaepEncode and then RsaModPow
 * with the public exponent; RsaModPow with the private exponent and then OaepDecode bring it back.
 * Numbers travel between these functions as big-endian byte strings and become little-endian limbs
 * only inside the arithmetic. Input that does not fit and a failing hash are answered with
 * nullopt.
 */
#include "testing/software_key_store_rsa.h"

#include <vector>

namespace nv::testing {
namespace {

struct HexKey {
    const char* modulus;
    const char* privateExponent;
};

// Made once with a standard tool for these tests; they protect nothing.
const HexKey kHexKeys[] = {
    {// fixture key 1
     "f57929e3c913a9b6c806e08ed262015719f16963245ed8444d9c29c84ca8a37a"
     "b1d9f76d3ca04d250d5c88258eebb405c85b76451a5e341a8a2b900841941275"
     "f3662e0d11e50fc91c6ed09af700933327f1051ae4d27850951ed2e6d3462185"
     "1e6ffa52fbc93f0696ed4f9bf174b71b5bf7bed62c5a9afc5773636d73eb8055"
     "ce8cf76ab7fd306139348a591c863e05034e85e3b4a4f8434b8f26c616ca74f6"
     "d31600949803fd62be5942cea646ca276e0fe2d9d2ce2bc92a7ca02f493773e2"
     "5ba9fe679e5190a0d1fda7aa66fc1ff3c48643e45de316a57ffa03b10aadd63f"
     "d67f4d11cb14535ded09462322bc945acd2a792c09a0a444bb946bff52058cb3",
     "095f8f8c6da4ad11d8307f09a519edf02c02ee61c54543dfd3d0d73d9943c53e"
     "4da5438fedc5373ce7763592ad92ed845d02b510ed71546f0100a9d6cede3f18"
     "36eb9b6d8f55de54f11b8026b2b0d86e1723da6c8cf94673d945dc8ac8dd8031"
     "2b98de07a62aa897f1526d7c486b8b0465ee1f60e13fb2745948842eed42bc5b"
     "374b4ae249ab6343839ef895bed6d080914df254cd15906dafb01376f7be7ca4"
     "b9197c13896df77a2c9d8dd303746383deb5accbbf46efb226f8eaa1dce1ed1e"
     "10386038b787b03ddece613fd771577207d267a96d2b22406a58d593e7e4ec51"
     "6117d2925ab08c98da9b191ddbc323f8e43d20ffcf539fac2a6e74dbd57a5f51"},
    {// fixture key 2
     "c9724c67cba6a977358e34b2f4a1996a715f091cf702de52f21a5029f7ced091"
     "d68c70bce2d46c61fd248eb029db84326c301c0034484f99c4a07a3afd0dc8a0"
     "a24b4f1ecd61d31a96d813794facb1c3b6cf202c4f661c8501c3841acebd27f1"
     "d6fa53088f908530e258698a4db5c400ee53e2d2c102d6315b8feef60dd418c1"
     "707728499a0194e80d96ef6afe84518404f8df7007ba738d906e139af6074888"
     "ef05b4314a589e4878a1e3d96861d438a5aa478d6561f9706b951d706e184b3b"
     "79daad7d65fa8ee835bd3e2cb8cb36b47232461665427a08aacbb9224127adf8"
     "dc23bafcc3303e91d4ba233793a69a6be9745d5d96f8fe332e9802fffc63fdbf",
     "037eb126a7d8d75dd3170981054f7c6ae556a1c0d7e43bd9328c1451f613a778"
     "b041357f816bf0096f2be031dc380bbe18346977f37041b948390485db780ec0"
     "02b0cdc99a04957603a1f20c8bbe524333fbb9f22ada79aa3112a44b16c51f59"
     "49c2840844fd5be2323b1871a6d17d7a0aa877e9f2214b7805bfa484ae4ebcb3"
     "2e8c2b5da7ca05d54f0134a59f70f7dd2606ad4273a9b330299e57cbf08e4de1"
     "65e0c5ce46c3d523f5806de91636602f90864877dc51007ed7e2a855ec84a3b1"
     "837c2d3e718bb113166a67b26a7c0aa04fc6b0c00baf9ef0c457d471459aeeeb"
     "9de5cc58dcc2583265a3a2bf743bd83ad1a6dc0fa8d4d11372dc49a1326171b1"},
};

// Expects hex digits only, in either case, since c | 0x20 folds capitals to small letters: "4F"
// gives 4 << 4 | 15, the byte 0x4f. An odd last digit is dropped.
std::string FromHex(std::string_view hex) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return bytes;
}

using Limbs = std::vector<std::uint32_t>;  // little-endian 32-bit limbs

// The last byte lands at bit 0: the bytes 01 02 03 04 05 with count 2 give the limbs 0x02030405
// and 0x00000001. Bytes beyond count limbs are dropped silently, so RsaModPow checks the length of
// its base first.
Limbs ToLimbs(std::string_view bigEndian, std::size_t count) {
    Limbs limbs(count, 0);
    for (std::size_t i = 0; i < bigEndian.size(); ++i) {
        const std::size_t bit = (bigEndian.size() - 1 - i) * 8;
        if (bit / 32 < count) {
            limbs[bit / 32] |= static_cast<std::uint32_t>(static_cast<unsigned char>(bigEndian[i]))
                               << (bit % 32);
        }
    }
    return limbs;
}

// Pads with zero bytes on the left when size exceeds the limbs, and drops the high bytes when it
// is smaller.
std::string ToBigEndian(const Limbs& limbs, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t bit = (size - 1 - i) * 8;
        if (bit / 32 < limbs.size())
            bytes[i] = static_cast<char>(limbs[bit / 32] >> (bit % 32));
    }
    return bytes;
}

// a >= b over the same number of limbs.
bool NotBelow(const Limbs& a, const Limbs& b) {
    // The highest differing limb decides. Equal numbers count as not below, so a value equal to
    // the modulus is still reduced, to 0.
    for (std::size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i])
            return a[i] > b[i];
    }
    return true;
}

void SubtractInPlace(Limbs& a, const Limbs& b) {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // A limb that goes below zero wraps in 64 bits and sets the top bit: 0 - 1 stores
        // 0xffffffff and borrows 1. The borrow out of the last limb is dropped, which cancels the
        // carry that callers hold outside the limbs.
        const std::uint64_t d = static_cast<std::uint64_t>(a[i]) - b[i] - borrow;
        a[i] = static_cast<std::uint32_t>(d);
        borrow = (d >> 63) & 1;
    }
}

// Montgomery arithmetic modulo an odd n with R = 2^(32 * limbs).
class Montgomery {
public:
    // Needs at least one limb and an odd n, since an even number has no inverse modulo 2^32.
    explicit Montgomery(Limbs n) : n_(std::move(n)) {
        std::uint32_t inverse = 1;  // Newton's iteration for n^-1 mod 2^32
        // The start value 1 is right for one bit and each round doubles that: 2, 4, 8, 16, 32 bits
        // after five rounds.
        for (int i = 0; i < 5; ++i)
            inverse *= 2 - n_[0] * inverse;
        nPrime_ = 0u - inverse;
        // R^2 mod n by doubling 1 mod n, 2 * 32 * limbs times.
        Limbs r(n_.size(), 0);
        r[0] = 1;
        for (std::size_t i = 0; i < 64 * n_.size(); ++i) {
            std::uint32_t carry = 0;
            for (auto& limb : r) {
                const std::uint32_t next = limb >> 31;
                limb = limb << 1 | carry;
                carry = next;
            }
            // A carry means the doubled value no longer fits the limbs and so exceeds n, although
            // the limbs alone may look smaller. As r was below n before doubling, one subtraction
            // is enough.
            if (carry || NotBelow(r, n_))
                SubtractInPlace(r, n_);
        }
        rSquared_ = r;
    }

    // Returns a * b / R mod n for a and b below n. Each pass adds a times one limb of b, then a
    // multiple of n that clears the lowest limb, and moves everything down one limb, so t never
    // needs more than s + 2 limbs.
    Limbs Multiply(const Limbs& a, const Limbs& b) const {
        const std::size_t s = n_.size();
        std::vector<std::uint64_t> t(s + 2, 0);
        for (std::size_t i = 0; i < s; ++i) {
            std::uint64_t carry = 0;
            for (std::size_t j = 0; j < s; ++j) {
                const std::uint64_t sum = t[j] + static_cast<std::uint64_t>(a[j]) * b[i] + carry;
                t[j] = sum & 0xFFFFFFFFu;
                carry = sum >> 32;
            }
            std::uint64_t sum = t[s] + carry;
            t[s] = sum & 0xFFFFFFFFu;
            t[s + 1] = sum >> 32;
            // m makes t[0] + m * n_[0] divisible by 2^32. That limb becomes zero, so just its
            // carry is kept and the loop below writes to j - 1.
            const std::uint32_t m = static_cast<std::uint32_t>(t[0]) * nPrime_;
            carry = (t[0] + static_cast<std::uint64_t>(m) * n_[0]) >> 32;
            for (std::size_t j = 1; j < s; ++j) {
                sum = t[j] + static_cast<std::uint64_t>(m) * n_[j] + carry;
                t[j - 1] = sum & 0xFFFFFFFFu;
                carry = sum >> 32;
            }
            sum = t[s] + carry;
            t[s - 1] = sum & 0xFFFFFFFFu;
            t[s] = t[s + 1] + (sum >> 32);
        }
        Limbs result(s);
        for (std::size_t j = 0; j < s; ++j)
            result[j] = static_cast<std::uint32_t>(t[j]);
        // The total is below 2n here, so a single subtraction brings it under n, as the next
        // Multiply requires.
        if (t[s] != 0 || NotBelow(result, n_))
            SubtractInPlace(result, n_);
        return result;
    }

    // Into gives a * R^2 / R = a * R mod n, the form in which Multiply's division by R cancels
    // out; OutOf multiplies by 1 to take the R away again.
    Limbs Into(const Limbs& a) const { return Multiply(a, rSquared_); }
    Limbs OutOf(const Limbs& a) const {
        Limbs one(n_.size(), 0);
        one[0] = 1;
        return Multiply(a, one);
    }

private:
    Limbs n_;
    Limbs rSquared_;
    std::uint32_t nPrime_ = 0;
};

bool IsZero(const Limbs& limbs) {
    for (auto limb : limbs) {
        if (limb)
            return false;
    }
    return true;
}

// Joins the hashes of the seed followed by a four-byte big-endian counter from 0. With 32-byte
// digests, 223 bytes take 7 rounds, and the last of the 224 bytes is cut off.
std::optional<std::string> Mgf1(std::string_view seed, std::size_t length, const HashFunction& hash) {
    std::string mask;
    for (std::uint32_t counter = 0; mask.size() < length; ++counter) {
        std::string input(seed);
        for (int shift = 24; shift >= 0; shift -= 8)
            input.push_back(static_cast<char>(counter >> shift));
        std::optional<std::string> digest = hash(input);
        if (!digest)
            return std::nullopt;
        mask += *digest;
    }
    mask.resize(length);
    return mask;
}

// The mask must be at least as long as the target.
void XorInto(std::string& target, std::string_view mask) {
    for (std::size_t i = 0; i < target.size(); ++i)
        target[i] ^= mask[i];
}

}  // namespace

std::size_t FixtureRsaKeyCount() {
    return std::size(kHexKeys);
}

// The keys are converted once, on the first call, and the vector never changes after that, so the
// references stay good. The index wraps: with two keys, index 2 is the first again.
const FixtureRsaKey& FixtureRsaKeyAt(std::size_t index) {
    static const std::vector<FixtureRsaKey> keys = [] {
        std::vector<FixtureRsaKey> made;
        for (const HexKey& hex : kHexKeys) {
            made.push_back(FixtureRsaKey{FromHex(hex.modulus), FromHex(hex.privateExponent), 65537});
        }
        return made;
    }();
    return keys[index % keys.size()];
}

std::optional<std::string> RsaModPow(std::string_view base, std::string_view exponent,
                                     std::string_view modulus) {
    // Rounds up to whole limbs: 256 bytes take 64, 257 take 65.
    const std::size_t limbCount = (modulus.size() + 3) / 4;
    if (limbCount == 0)
        return std::nullopt;
    const Limbs n = ToLimbs(modulus, limbCount);
    if ((n[0] & 1) == 0 || IsZero(n))
        return std::nullopt;
    if (base.size() > limbCount * 4)
        return std::nullopt;
    const Limbs b = ToLimbs(base, limbCount);
    // A base not below the modulus is refused rather than reduced, because it could not be
    // recovered from the result.
    if (NotBelow(b, n))
        return std::nullopt;
    Montgomery mont(n);
    Limbs one(limbCount, 0);
    one[0] = 1;
    Limbs result = mont.Into(one);
    const Limbs bm = mont.Into(b);
    // Square and multiply from the highest bit. For the exponent 5, binary 101, the result goes 1,
    // b, b^2, b^4 * b = b^5. Leading zero bits just square 1, and an empty exponent gives 1.
    for (unsigned char byte : exponent) {
        for (int bit = 7; bit >= 0; --bit) {
            result = mont.Multiply(result, result);
            if ((byte >> bit) & 1)
                result = mont.Multiply(result, bm);
        }
    }
    // The result keeps the length of the modulus, leading zeros included.
    return ToBigEndian(mont.OutOf(result), modulus.size());
}

// Builds the layout CNG uses for BCRYPT_RSAPUBLIC_BLOB: six little-endian 32-bit header fields,
// then the exponent and the modulus, both big-endian.
std::string RsaPublicBlob(const FixtureRsaKey& key) {
    std::string exponent;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(key.publicExponent >> shift);
        // Skips leading zero bytes but keeps later ones: 65537 becomes 01 00 01, three bytes.
        if (!exponent.empty() || c != 0)
            exponent.push_back(c);
    }
    auto le32 = [](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    };
    std::string blob;
    le32(blob, 0x31415352);  // "RSA1"
    le32(blob, static_cast<std::uint32_t>(key.modulus.size() * 8));
    le32(blob, static_cast<std::uint32_t>(exponent.size()));
    le32(blob, static_cast<std::uint32_t>(key.modulus.size()));
    // The two prime lengths, zero because a public key carries no primes.
    le32(blob, 0);
    le32(blob, 0);
    blob += exponent;
    blob += key.modulus;
    return blob;
}

std::optional<std::string> OaepEncode(std::string_view message, std::size_t size, std::string_view seed,
                                      const HashFunction& hash) {
    constexpr std::size_t h = 32;
    // The minimum size is tested before the subtraction, which would wrap around otherwise. A size
    // of 256 leaves room for 256 - 64 - 2 = 190 message bytes.
    if (seed.size() != h || size < 2 * h + 2 || message.size() > size - 2 * h - 2) {
        return std::nullopt;
    }
    std::optional<std::string> labelHash = hash({});
    if (!labelHash || labelHash->size() != h)
        return std::nullopt;
    std::string db = *labelHash;
    // Zeros fill db up to size - 33 bytes: for size 256 and a 100-byte message, 32 + 90 + 1 + 100
    // = 223.
    db.append(size - message.size() - 2 * h - 2, '\0');
    db.push_back('\x01');
    db.append(message);
    std::optional<std::string> dbMask = Mgf1(seed, db.size(), hash);
    if (!dbMask)
        return std::nullopt;
    XorInto(db, *dbMask);
    std::string maskedSeed(seed);
    // The seed is masked from the already masked db. OaepDecode sees db in that form, so it can
    // recover the seed first and then unmask db.
    std::optional<std::string> seedMask = Mgf1(db, h, hash);
    if (!seedMask)
        return std::nullopt;
    XorInto(maskedSeed, *seedMask);
    // The leading zero byte keeps the number below a modulus of the same length whose first byte
    // is not zero.
    return std::string(1, '\0') + maskedSeed + db;
}

std::optional<std::string> OaepDecode(std::string_view encoded, const HashFunction& hash) {
    constexpr std::size_t h = 32;
    if (encoded.size() < 2 * h + 2 || encoded[0] != '\0')
        return std::nullopt;
    std::string seed(encoded.substr(1, h));
    std::string db(encoded.substr(1 + h));
    std::optional<std::string> seedMask = Mgf1(db, h, hash);
    if (!seedMask)
        return std::nullopt;
    XorInto(seed, *seedMask);
    std::optional<std::string> dbMask = Mgf1(seed, db.size(), hash);
    std::optional<std::string> labelHash = hash({});
    if (!dbMask || !labelHash)
        return std::nullopt;
    XorInto(db, *dbMask);
    // A wrong key or changed bytes normally show up here, as the label hash no longer matches.
    if (db.compare(0, h, *labelHash) != 0)
        return std::nullopt;
    std::size_t i = h;
    // The scan stops at the first byte that is not zero, which must be the 01 mark, so zeros at
    // the start of the message itself survive. An empty message comes back as an empty string, not
    // nullopt.
    while (i < db.size() && db[i] == '\0')
        ++i;
    if (i == db.size() || db[i] != '\x01')
        return std::nullopt;
    return db.substr(i + 1);
}

}  // namespace nv::testing
