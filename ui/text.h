// The text style of the window, the process-wide font cache and measuring. Text is laid out and
// rasterised by GDI, so the font cache, measuring and the text flags' mapping work in the Windows
// build only; the mask helpers below are pure.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// GDI's font handle as <windows.h> declares it, so that this header stays free of Windows headers.
struct HFONT__;
typedef HFONT__* HFONT;

namespace nv {

// The style of a text. Callers build one on the stack for each call.
struct FontSpec {
    double size = 14;           // logical units: the character height
    std::int32_t weight = 400;  // GDI weight: 400 normal, 600 semi-bold
    bool mono = false;          // the monospace face

    // The cached font of this style at the current scale; grey-scale anti-aliasing when
    // `antialiased`, else ClearType. Made on first use; the handle stays valid until
    // ClearFontCache. Windows build only.
    HFONT GetFont(bool antialiased) const;
};

// The canvas's own text flags (`TextFlags`), combined with |.
inline constexpr std::int32_t TextCentre = 1;
inline constexpr std::int32_t TextRight = 2;
inline constexpr std::int32_t TextVCentre = 4;  // single-line text only
inline constexpr std::int32_t TextWrap = 8;     // break at words; without it the text is one line
inline constexpr std::int32_t TextEllipsis = 16;
inline constexpr std::int32_t TextNoClip = 32;

// The DrawTextW flags of a set of text flags; DT_NOPREFIX always, DT_SINGLELINE unless wrapped.
// Windows build only.
std::uint32_t ToDrawTextFlags(std::int32_t flags);

// A measured size in device pixels.
struct TextSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const TextSize&, const TextSize&) = default;
};

// The size of a text in device pixels at the current scale: one line when maxWidth <= 0, else
// wrapped to maxWidth logical units. Works while measuring. Callers wanting logical units take
// ceil(pixels / scale). Windows build only.
TextSize MeasureText(std::wstring_view text, const FontSpec& textStyle, double maxWidth);

// A text's size in whole logical units (its pixels at the current scale, rounded up): the height
// when wrapped to `width` logical units (one line when width <= 0), and the width on one line.
// Windows build only.
double WrappedTextHeight(std::wstring_view text, const FontSpec& textStyle, double width);
double LogicalTextWidth(std::wstring_view text, const FontSpec& textStyle);
// The text as it fits `maxHeight` when wrapped to `width`: whole when it fits, else its longest
// beginning that fits with "\u2026" after it, cut after a word where one ends in the second half.
// Windows build only.
std::wstring CutToHeight(std::wstring_view text, const FontSpec& textStyle, double width, double maxHeight);

// Deletes every cached font and empties the cache (when the message loop has ended). Windows
// build only.
void ClearFontCache();

// The number of fonts in the cache. Windows build only.
std::size_t FontCacheSize();

// Whether the cache keeps the font selected in a DC of its own, which keeps the system's realised
// font and its glyphs while other fonts are drawn. Windows build only.
bool FontHeldByCache(HFONT font);

// How many masks of translucent texts were drawn through the system: each text, style, scale,
// box and flags is drawn once and its mask kept for the next frames. Windows build only.
std::uint64_t TextMasksDrawn();

// Three rounds of a horizontal then a vertical box blur of 2k + 1 samples over a coverage mask
// of width x height bytes (row-major). Samples beyond the edges count as 0, so the result fades
// toward the mask's edges.
void BoxBlur3(std::vector<std::uint8_t>& mask, std::int32_t width, std::int32_t height, std::int32_t k);

}  // namespace nv
