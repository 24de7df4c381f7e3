/*
 * Builds a stored-only zip archive as one string. Each entry's local header, name and bytes go
 * straight to the output, while a matching central directory record collects in a second string.
 * After the last entry the directory is appended, followed by the end record that tells where the
 * directory starts.
 */
#include "testing/zip_writer.h"

#include <array>
#include <cstdint>

namespace nv {
namespace {

std::uint32_t Crc32(const std::string& bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    // The start value and the final inversion cancel for an empty string, so a folder entry
    // without bytes gets checksum 0.
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Little-endian, low byte first: 0x0800 is written as 00 08. Bits above the low 16 are dropped.
void Put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

std::string MakeStoredZip(const std::vector<ZipWriterEntry>& entries, bool utf8Names) {
    std::string out;
    std::string directory;
    const std::uint32_t flags = utf8Names ? 0x0800 : 0;
    for (const ZipWriterEntry& e : entries) {
        // Taken before the local header is appended, so it is the position of the header's
        // signature; the first entry gets 0.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = Crc32(e.bytes);
        const auto size = static_cast<std::uint32_t>(e.bytes.size());
        Put32(out, 0x04034b50);
        Put16(out, 20);
        Put16(out, flags);
        Put16(out, 0);  // stored
        Put16(out, 0);
        Put16(out, 0x21);  // 1980-01-01
        Put32(out, crc);
        // Compressed and full size are the same number because the bytes are stored as they are.
        Put32(out, size);
        Put32(out, size);
        Put16(out, static_cast<std::uint32_t>(e.name.size()));
        Put16(out, 0);
        out += e.name;
        out += e.bytes;

        Put32(directory, 0x02014b50);
        Put16(directory, 20);
        Put16(directory, 20);
        Put16(directory, flags);
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0x21);
        Put32(directory, crc);
        Put32(directory, size);
        Put32(directory, size);
        Put16(directory, static_cast<std::uint32_t>(e.name.size()));
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        // The emptiness test must come first, because back() on an empty string is undefined. 0x10
        // is the MS-DOS folder attribute.
        Put32(directory, !e.name.empty() && e.name.back() == '/' ? 0x10 : 0);
        Put32(directory, offset);
        directory += e.name;
    }
    // Must be read before the directory is appended, or it would point at the directory's end.
    const std::uint32_t directoryOffset = static_cast<std::uint32_t>(out.size());
    out += directory;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put32(out, static_cast<std::uint32_t>(directory.size()));
    Put32(out, directoryOffset);
    Put16(out, 0);
    return out;
}

}  // namespace nv
