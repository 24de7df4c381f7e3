// Feeds arbitrary bytes to the sealed blob reader and to the workstation id
// reader: both read files any process of the user may have written. A blob
// that reads must have its parts inside it and rebuild to the same header; an
// id that reads is the input's trimmed middle with no blank at either end.
#include "foundation/sealed_blob.h"
#include "foundation/workstation_id.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool Blank(char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (const auto parts = nv::ParseSealedBlob(bytes)) {
        if (parts->textOffset > size || parts->textOffset != parts->tagOffset + 16 ||
            parts->tagOffset != parts->nonceOffset + 12 ||
            parts->nonceOffset != 10 + parts->wrappedKey.size()) {
            std::abort();
        }
        if (!parts->wrappedKey.empty()) {
            const auto header = nv::MakeSealHeader(parts->storageByte, parts->wrappedKey);
            if (!header || bytes.substr(0, header->size()) != *header)
                std::abort();
        }
    }

    if (const auto id = nv::WorkstationIdFromFileBytes(bytes)) {
        if (id->empty() || Blank(id->front()) || Blank(id->back()))
            std::abort();
        if (bytes.find(*id) == std::string_view::npos)
            std::abort();
    }
    return 0;
}
