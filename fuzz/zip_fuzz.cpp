// The whole zip reader over a file held in memory: the end record search,
// the central directory, the checks before extraction, and the reading,
// inflating and checksumming of every file entry.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "products/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto readAt = [&](std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) {
        if (offset > size || count > size - offset)
            return false;
        std::copy_n(data + offset, count, buffer);
        return true;
    };
    // Bytes above 0x7F become U+00C0 and up, as a single-byte code page would.
    const auto decodeName = [](std::string_view stored) {
        std::string out;
        for (unsigned char c : stored) {
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {
                out.push_back(static_cast<char>(0xC3));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return out;
    };

    std::vector<nv::ZipEntry> entries;
    std::string error;
    if (!nv::ReadZipDirectory(static_cast<std::int64_t>(size), readAt, decodeName, entries, &error))
        return 0;
    std::vector<std::wstring> paths;
    std::uint64_t total = 0;
    if (!nv::CheckZipEntries(entries, nv::FoldAsciiCase, paths, total, &error))
        return 0;
    for (const auto& entry : entries) {
        if (entry.isFolder)
            continue;
        nv::ZipEntryData bytes;
        if (!nv::ReadZipEntryData(static_cast<std::int64_t>(size), readAt, entry, bytes, &error))
            return 0;
        if (bytes.size != entry.size)
            __builtin_trap();
    }
    return 0;
}
