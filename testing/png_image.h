// PNG files of what the window paints: the tests write every rendered screen as a PNG under the
// build folder's "screens" for people to look at, and compare text against golden PNGs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nv {

// An image of opaque pixels, 0x00RRGGBB in the low bytes of each word (the alpha byte is not
// kept: GDI text may leave it zero).
struct RgbImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;  // rows top to bottom
};

// An 8-bit RGB PNG (stored, uncompressed deflate) of width x height pixels.
std::string EncodePng(std::int32_t width, std::int32_t height, const std::uint32_t* pixels);

// Reads an 8-bit RGB or RGBA PNG without interlace; nothing for anything else or a broken file.
std::optional<RgbImage> DecodePng(const std::string& bytes);

// The folder that gathers the rendered screens, "screens" beside the test program's build tree
// (NV_SCREENS_DIR overrides it); made when missing. Ends with a separator.
std::string ScreensFolder();

// Writes the PNG to a file; false when it cannot be written.
bool WritePngFile(const std::string& path, std::int32_t width, std::int32_t height,
                  const std::uint32_t* pixels);

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// The largest difference of any channel between two images of the same size, and how many
// pixels differ by more than `tolerance`; nothing when the sizes differ.
struct ImageDifference {
    int largest = 0;
    std::size_t pixelsBeyond = 0;
};
std::optional<ImageDifference> CompareImages(const RgbImage& a, const RgbImage& b, int tolerance);

// Compares drawn pixels with the golden PNG at `path`: they match when at most `allowedBeyond`
// pixels differ by more than `tolerance` in a channel. Gives an empty text on a match, else what
// differs. With NV_UPDATE_GOLDEN set it writes the golden image instead (empty unless that fails).
std::string CompareWithGolden(const std::string& path, std::int32_t width, std::int32_t height,
                              const std::uint32_t* pixels, int tolerance, std::size_t allowedBeyond);

}  // namespace nv
