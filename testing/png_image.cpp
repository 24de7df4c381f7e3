/*
 * Writes and reads PNG images and compares a drawn picture with a stored one, pixel by pixel.
 * Encoding lays the rows out as filtered RGB bytes, packs them with a small DEFLATE writer of its
 * own and wraps the result in chunks; decoding goes the other way through the product's InflateRaw
 * and undoes the row filters. Pixels are 32-bit values with red in bits 16 to 23, green in 8 to 15
 * and blue in 0 to 7. The golden comparison joins these steps and answers with a message that is
 * empty on success.
 */
#include "testing/png_image.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include "products/inflate.h"
#include "products/zip.h"

namespace nv {

namespace {

// Most significant byte first, the order PNG uses for its numbers and zlib for its closing
// checksum.
void PutU32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// The caller must make sure that four bytes are there. Each goes through uint8_t first, because a
// plain char of 0x80 or more may be negative and would spread its sign over the higher bits.
std::uint32_t GetU32(const std::string& in, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[at + 3]));
}

// The length counts the data alone, while the CRC covers the type and the data, which is why those
// two are joined before it is taken.
void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutU32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    PutU32(out, Crc32(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())));
}

// The literal's closing zero is not part of the signature, so users of this pass a length of 8.
const char kSignature[] = "\x89PNG\r\n\x1a\n";

// Bits of a DEFLATE stream, least significant first.
class BitWriter {
public:
    explicit BitWriter(std::string& out) : out_(out) {}
    void Bits(std::uint32_t value, int count) {
        // Fewer than 8 bits stay behind after each call, so even a 32-bit value fits the 64-bit
        // buffer. The value must have no bits set above count, or they would mix into what is
        // written next.
        buffer_ |= static_cast<std::uint64_t>(value) << filled_;
        filled_ += count;
        while (filled_ >= 8) {
            out_.push_back(static_cast<char>(buffer_ & 0xff));
            buffer_ >>= 8;
            filled_ -= 8;
        }
    }
    // Huffman codes go most significant bit first.
    void Code(std::uint32_t code, int length) {
        // Bits sends the lowest bit first, so the code is turned round: 0x30 in 8 bits (00110000)
        // becomes 0x0c (00001100).
        std::uint32_t reversed = 0;
        for (int i = 0; i < length; ++i) {
            reversed = (reversed << 1) | ((code >> i) & 1);
        }
        Bits(reversed, length);
    }
    // Must be called once after the last bits: up to 7 of them may still wait in the buffer, and
    // they go out in a byte padded with zeros.
    void Finish() {
        if (filled_ > 0) {
            out_.push_back(static_cast<char>(buffer_ & 0xff));
        }
        buffer_ = 0;
        filled_ = 0;
    }

private:
    std::string& out_;
    std::uint64_t buffer_ = 0;
    int filled_ = 0;
};

// A literal or length symbol in the fixed Huffman code.
void FixedSymbol(BitWriter& bits, int symbol) {
    // The four ranges have code lengths of 8, 9, 7 and 8 bits. The literal 65 becomes 0x71 in 8
    // bits, and the end mark 256 becomes seven zero bits.
    if (symbol < 144) {
        bits.Code(0x30 + symbol, 8);
    } else if (symbol < 256) {
        bits.Code(0x190 + symbol - 144, 9);
    } else if (symbol < 280) {
        bits.Code(symbol - 256, 7);
    } else {
        bits.Code(0xc0 + symbol - 280, 8);
    }
}

// For each length symbol from 257 on, the shortest length it stands for; the table below holds how
// many extra bits then pick the exact length.
constexpr int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The same pair of tables for the distance symbols 0 to 29.
constexpr int kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Takes lengths of 3 to 258 and distances of 1 to 32768; anything smaller would run the searches
// off the front of the tables. Length 20 gives l = 12 (base 19), so symbol 269 and the value 1 in
// 2 extra bits. Distance 3001 gives d = 22 (base 2049) and the value 952 in 10 extra bits.
void Match(BitWriter& bits, int length, int distance) {
    // Searching from the top gives 258 its own symbol, which needs no extra bits, instead of 227
    // plus 31.
    int l = 28;
    while (kLengthBase[l] > length) {
        --l;
    }
    FixedSymbol(bits, 257 + l);
    bits.Bits(static_cast<std::uint32_t>(length - kLengthBase[l]), kLengthExtra[l]);
    int d = 29;
    while (kDistanceBase[d] > distance) {
        --d;
    }
    bits.Code(static_cast<std::uint32_t>(d), 5);
    bits.Bits(static_cast<std::uint32_t>(distance - kDistanceBase[d]), kDistanceExtra[d]);
}

// One fixed-Huffman DEFLATE block with greedy matches from short hash chains: rendered screens are
// mostly flat colour and repeated rows, which this shrinks by two orders of magnitude.
std::string Deflate(const std::string& raw) {
    constexpr int kWindow = 32768;
    constexpr int kMaxLength = 258;
    constexpr int kChain = 24;
    constexpr std::size_t kHashSize = 1 << 15;
    // The newest position for each hash; previous links a position to the one before it with the
    // same hash, and -1 ends the chain.
    std::vector<std::int64_t> head(kHashSize, -1);
    std::vector<std::int64_t> previous(raw.size(), -1);
    const auto* data = reinterpret_cast<const std::uint8_t*>(raw.data());
    const std::size_t n = raw.size();
    // Reads three bytes, so i + 2 must be below n. Different triples can share a hash, which costs
    // only a wasted comparison, since matches are checked byte by byte.
    auto hash = [&](std::size_t i) {
        return ((static_cast<std::size_t>(data[i]) << 10) ^ (static_cast<std::size_t>(data[i + 1]) << 5) ^
                data[i + 2]) &
               (kHashSize - 1);
    };
    auto insert = [&](std::size_t i) {
        if (i + 2 < n) {
            const std::size_t h = hash(i);
            previous[i] = head[h];
            head[h] = static_cast<std::int64_t>(i);
        }
    };
    std::string out;
    BitWriter bits(out);
    bits.Bits(1, 1);  // the final block
    bits.Bits(1, 2);  // fixed codes
    std::size_t i = 0;
    while (i < n) {
        int bestLength = 0;
        int bestDistance = 0;
        if (i + 2 < n) {
            std::int64_t candidate = head[hash(i)];
            const int limit = static_cast<int>(std::min<std::size_t>(kMaxLength, n - i));
            for (int chain = 0; candidate >= 0 && chain < kChain; ++chain) {
                const auto distance = static_cast<std::int64_t>(i) - candidate;
                // Positions along a chain only get older, so all later ones would be too far away
                // as well.
                if (distance > kWindow) {
                    break;
                }
                int length = 0;
                // The match may run past i into the bytes it is about to describe: a flat run is
                // sent as distance 1, and the reader copies it byte by byte.
                while (length < limit && data[candidate + length] == data[i + length]) {
                    ++length;
                }
                // Strictly longer, so of equal matches the nearest is kept, which never takes more
                // distance bits.
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = static_cast<int>(distance);
                    if (length == limit) {
                        break;
                    }
                }
                candidate = previous[static_cast<std::size_t>(candidate)];
            }
        }
        if (bestLength >= 3) {
            Match(bits, bestLength, bestDistance);
            // Positions inside the match are entered too, so that later matches can begin there.
            for (int k = 0; k < bestLength; ++k) {
                insert(i + k);
            }
            i += static_cast<std::size_t>(bestLength);
        } else {
            FixedSymbol(bits, data[i]);
            insert(i);
            ++i;
        }
    }
    // The end mark of the block, needed even when the input is empty.
    FixedSymbol(bits, 256);
    bits.Finish();
    return out;
}

// Guesses from left (a), above (b) and above left (c) by taking the one nearest to a + b - c. With
// 10, 20 and 12 the target is 18, so 20 wins. Ties go to a, then b; another order would decode
// files wrongly.
int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) {
        return a;
    }
    return pb <= pc ? b : c;
}

}  // namespace

std::string EncodePng(std::int32_t width, std::int32_t height, const std::uint32_t* pixels) {
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
    for (std::int32_t y = 0; y < height; ++y) {
        // Each row starts with its filter type; 0 leaves the bytes as they are.
        raw.push_back(0);
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
            raw.push_back(static_cast<char>(p >> 16));
            raw.push_back(static_cast<char>(p >> 8));
            raw.push_back(static_cast<char>(p));
        }
    }
    // The two-byte zlib header, followed below by the DEFLATE data and the Adler-32 sum of the
    // unpacked bytes.
    std::string z = {'\x78', '\x01'};
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    z += Deflate(raw);
    PutU32(z, (b << 16) | a);

    std::string out(kSignature, 8);
    std::string header;
    PutU32(header, static_cast<std::uint32_t>(width));
    PutU32(header, static_cast<std::uint32_t>(height));
    // 8 bits a channel, colour type 2 (RGB), then compression, filter and interlace all 0. The
    // explicit length keeps the zero bytes in the string.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", z);
    PutChunk(out, "IEND", "");
    return out;
}

std::optional<RgbImage> DecodePng(const std::string& bytes) {
    if (bytes.size() < 8 || bytes.compare(0, 8, std::string(kSignature, 8)) != 0) {
        return std::nullopt;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
    std::string z;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = GetU32(bytes, at);
        // The loop condition guarantees the 12 bytes of length, type and CRC, so the subtraction
        // cannot wrap below zero.
        if (length > bytes.size() - at - 12) {
            return std::nullopt;
        }
        const std::string type = bytes.substr(at + 4, 4);
        const std::string data = bytes.substr(at + 8, length);
        at += 12 + length;
        if (type == "IHDR" && length == 13) {
            width = GetU32(data, 0);
            height = GetU32(data, 4);
            // Only 8-bit images without interlacing are read.
            if (data[8] != 8 || data[10] != 0 || data[11] != 0 || data[12] != 0) {
                return std::nullopt;
            }
            // RGB or RGBA; any other colour type leaves 0 and is turned down after the loop, as is
            // a file with no header chunk.
            channels = data[9] == 2 ? 3 : (data[9] == 6 ? 4 : 0);
        } else if (type == "IDAT") {
            // The chunks are pieces of one zlib stream and may be cut anywhere, so they are joined
            // before unpacking.
            z += data;
        } else if (type == "IEND") {
            break;
        }
    }
    // The size limits keep a broken header from asking for huge buffers, and 6 bytes are the zlib
    // header and checksum alone.
    if (channels == 0 || width == 0 || height == 0 || width > 16384 || height > 16384 || z.size() < 6) {
        return std::nullopt;
    }
    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(height) * (stride + 1));
    if (!InflateRaw(std::span(reinterpret_cast<const std::uint8_t*>(z.data()) + 2, z.size() - 2), raw)) {
        return std::nullopt;
    }
    RgbImage image{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), {}};
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    // The row above the first one counts as all zero.
    std::vector<std::uint8_t> previous(stride, 0);
    std::vector<std::uint8_t> line(stride);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = raw.data() + y * (stride + 1);
        const int filter = in[0];
        for (std::size_t i = 0; i < stride; ++i) {
            // The same channel one pixel to the left, taken from the bytes already restored in
            // this row.
            const int left = i >= static_cast<std::size_t>(channels) ? line[i - channels] : 0;
            const int up = previous[i];
            const int corner = i >= static_cast<std::size_t>(channels) ? previous[i - channels] : 0;
            int predictor = 0;
            switch (filter) {
                case 0:
                    break;
                case 1:
                    predictor = left;
                    break;
                case 2:
                    predictor = up;
                    break;
                case 3:
                    predictor = (left + up) / 2;
                    break;
                case 4:
                    predictor = Paeth(left, up, corner);
                    break;
                default:
                    return std::nullopt;
            }
            // The sum wraps at 256, as the filters expect: 250 + 10 gives 4.
            line[i] = static_cast<std::uint8_t>(in[1 + i] + predictor);
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = line.data() + x * channels;
            // A fourth channel, if there is one, is dropped.
            image.pixels[static_cast<std::size_t>(y) * width + x] =
                (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
        }
        // The finished row becomes the one above; the old buffer is overwritten before any of it
        // is read.
        previous.swap(line);
    }
    return image;
}

std::string ScreensFolder() {
    const char* overridden = std::getenv("NV_SCREENS_DIR");
    // An empty variable counts as unset.
    std::string folder = overridden != nullptr && *overridden != 0 ? overridden : "../screens";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder + "/";
}

bool WritePngFile(const std::string& path, std::int32_t width, std::int32_t height,
                  const std::uint32_t* pixels) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const std::string png = EncodePng(width, height, pixels);
    file.write(png.data(), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(file);
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    // A file that cannot be opened gives nullopt, while an empty one gives an empty string.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::optional<ImageDifference> CompareImages(const RgbImage& a, const RgbImage& b, int tolerance) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) {
        return std::nullopt;
    }
    ImageDifference difference;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        // A pixel counts by its worst channel: 0x102030 against 0x102433 differs by 4, so it is
        // beyond a tolerance of 3 but within one of 4.
        int worst = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            const int ca = static_cast<int>((a.pixels[i] >> shift) & 0xff);
            const int cb = static_cast<int>((b.pixels[i] >> shift) & 0xff);
            worst = std::max(worst, std::abs(ca - cb));
        }
        difference.largest = std::max(difference.largest, worst);
        if (worst > tolerance) {
            ++difference.pixelsBeyond;
        }
    }
    return difference;
}

std::string CompareWithGolden(const std::string& path, std::int32_t width, std::int32_t height,
                              const std::uint32_t* pixels, int tolerance, std::size_t allowedBeyond) {
    // Being set is enough, whatever the value. The drawn image then replaces the golden one and
    // nothing is compared.
    if (std::getenv("NV_UPDATE_GOLDEN") != nullptr) {
        return WritePngFile(path, width, height, pixels) ? std::string() : "cannot write " + path;
    }
    const auto bytes = ReadWholeFile(path);
    if (!bytes.has_value()) {
        return "missing golden image " + path + " (NV_UPDATE_GOLDEN=1 writes it)";
    }
    const auto golden = DecodePng(*bytes);
    if (!golden.has_value()) {
        return "unreadable golden image " + path;
    }
    RgbImage drawn{width, height, {}};
    drawn.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        // Clears the top byte, giving the form DecodePng returns.
        drawn.pixels.push_back(pixels[i] & 0x00ffffffu);
    }
    const auto difference = CompareImages(drawn, *golden, tolerance);
    if (!difference.has_value()) {
        return path + ": the size differs";
    }
    if (difference->pixelsBeyond > allowedBeyond) {
        return path + ": " + std::to_string(difference->pixelsBeyond) + " pixels differ, by up to " +
               std::to_string(difference->largest);
    }
    return {};
}

}  // namespace nv
