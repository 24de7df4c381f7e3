#include "linux/known_hosts.h"

#include "foundation/sha256.h"
#include "foundation/text.h"

namespace nv {

std::string FingerprintOfKeyBlob(const HostKey& key) {
    auto bytes = DecodeKeyBlob(key.blob);
    if (!bytes)
        return {};
    Sha256Hasher hasher;
    const bool fed = hasher.Update(bytes->data(), bytes->size());
    WipeBytes(bytes->data(), bytes->size());
    if (!fed)
        return {};
    const auto digest = hasher.Finish();
    if (!digest || digest->size() != 32)
        return {};
    return "SHA256:" + Base64Unpadded(std::span(reinterpret_cast<const std::uint8_t*>(digest->data()), 32));
}

}  // namespace nv
