#include <windows.h>

#include "ui/canvas.h"
#include "ui/text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "ui/hit_regions.h"
#include "ui/shapes.h"

namespace nv {

namespace {

struct CachedFont {
    double size;
    std::int32_t weight;
    bool mono;
    double scale;
    bool antialiased;
    HFONT font;
    // A DC of its own that holds the font selected, so that the system keeps it made, with its
    // glyphs, while the frames select other fonts into their surfaces (Wine lets a font that no DC
    // holds go after ten others, and then renders its glyphs again in every frame).
    HDC holder;
};

std::vector<CachedFont>& FontCache() {
    static std::vector<CachedFont> cache;
    return cache;
}

int Round(double v) {
    return static_cast<int>(std::lround(v));
}

RECT ToRect(const DeviceRect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

// A temporary canvas filled with one opaque colour, for text and icon masks.
bool MakeMaskCanvas(Canvas& canvas, std::int32_t width, std::int32_t height, Colour fill) {
    if (!canvas.Resize(width, height)) {
        return false;
    }
    canvas.FillAll(fill);
    return true;
}

// The coverage of white drawn on black: its blue byte (grey-scale text has equal channels).
std::vector<std::uint8_t> BlueBytes(const Canvas& canvas) {
    const std::size_t count =
        static_cast<std::size_t>(canvas.width) * static_cast<std::size_t>(canvas.height);
    std::vector<std::uint8_t> mask(count);
    for (std::size_t i = 0; i < count; ++i) {
        mask[i] = static_cast<std::uint8_t>(canvas.pixels[i] & 0xff);
    }
    return mask;
}

int DrawTextInto(HDC dc, std::wstring_view text, RECT& rect, UINT format) {
    return DrawTextW(dc, text.data(), static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)), &rect,
                     format);
}

std::int32_t GlowPad(double glowRadius) {
    return static_cast<std::int32_t>(std::ceil(std::max(0.0, glowRadius) * Scale() * 1.6));
}

std::int32_t GlowBlurSize(double glowRadius) {
    return std::max(1, static_cast<int>(std::max(0.0, glowRadius) * Scale() / 3));
}

// A measured text: the text, its style, the scale and the wrapping width in device pixels (0: one
// line).
using MeasureKey = std::tuple<std::wstring, double, std::int32_t, bool, double, std::int32_t>;

// Enough for every text of a few screens; when full it starts again.
constexpr std::size_t kMeasuredTextsKept = 1024;

std::map<MeasureKey, TextSize>& MeasuredTexts() {
    static std::map<MeasureKey, TextSize> answers;
    return answers;
}

// The coverage of a text drawn in a colour GDI cannot draw by itself (translucent): its mask,
// drawn white on black, depends only on the text, its style, the scale, its box and its flags.
// Frames that repaint a part of the page draw the same texts again and again: each mask is drawn
// once and blended in every frame, without a surface, a font selection or a glyph of the system.
using TextMaskKey =
    std::tuple<std::wstring, double, std::int32_t, bool, double, std::int32_t, std::int32_t, std::int32_t>;

// Enough for the translucent texts of a few screens; when full it starts again.
constexpr std::size_t kTextMasksKept = 256;

std::map<TextMaskKey, std::vector<std::uint8_t>>& TextMasks() {
    static std::map<TextMaskKey, std::vector<std::uint8_t>> masks;
    return masks;
}

std::uint64_t g_textMasksDrawn = 0;

// A blurred glow mask made for one text or icon at one size and scale. The glows of the screens'
// brand line do not change from frame to frame: each is made once and blended every frame.
struct GlowEntry {
    std::wstring text;  // empty for an icon
    HICON icon = nullptr;
    FontSpec style;
    std::int32_t width = 0;  // device pixels of the text's box or the icon's square
    std::int32_t height = 0;
    double glowRadius = 0;
    double scale = 0;
    std::int32_t maskWidth = 0;
    std::int32_t maskHeight = 0;
    std::vector<std::uint8_t> coverage;

    bool Same(const GlowEntry& other) const {
        return text == other.text && icon == other.icon && style.size == other.style.size &&
               style.weight == other.style.weight && style.mono == other.style.mono && width == other.width &&
               height == other.height && glowRadius == other.glowRadius && scale == other.scale;
    }
};

// A few entries: the screens show one brand line at a time; a change of scale or text adds more.
constexpr std::size_t kGlowCacheEntries = 16;

std::vector<GlowEntry>& GlowCache() {
    static std::vector<GlowEntry> cache;
    return cache;
}

// The cached mask for `key`, made by `make` (which fills maskWidth, maskHeight and coverage, and
// returns false when it cannot) on first use; null when it cannot be made.
template <typename Make>
const GlowEntry* CachedGlow(GlowEntry key, Make make) {
    auto& cache = GlowCache();
    for (const GlowEntry& entry : cache) {
        if (entry.Same(key)) {
            return &entry;
        }
    }
    if (!make(key)) {
        return nullptr;
    }
    if (cache.size() >= kGlowCacheEntries) {
        cache.erase(cache.begin());
    }
    cache.push_back(std::move(key));
    return &cache.back();
}

}  // namespace

HFONT FontSpec::GetFont(bool antialiased) const {
    const double scale = Scale();
    auto& cache = FontCache();
    for (const CachedFont& entry : cache) {
        if (entry.size == size && entry.weight == weight && entry.mono == mono && entry.scale == scale &&
            entry.antialiased == antialiased) {
            return entry.font;
        }
    }
    HFONT font =
        CreateFontW(-Round(scale * size), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                    OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, antialiased ? ANTIALIASED_QUALITY : CLEARTYPE_QUALITY,
                    DEFAULT_PITCH | FF_DONTCARE, mono ? L"Consolas" : L"Segoe UI");
    HDC holder = font != nullptr ? CreateCompatibleDC(nullptr) : nullptr;
    if (holder != nullptr) {
        SelectObject(holder, font);
    }
    cache.push_back({size, weight, mono, scale, antialiased, font, holder});
    return font;
}

void ClearFontCache() {
    MeasuredTexts().clear();
    auto& cache = FontCache();
    for (const CachedFont& entry : cache) {
        if (entry.holder != nullptr) {
            DeleteDC(entry.holder);
        }
        if (entry.font != nullptr) {
            DeleteObject(entry.font);
        }
    }
    cache.clear();
}

bool FontHeldByCache(HFONT font) {
    for (const CachedFont& entry : FontCache()) {
        if (entry.font == font) {
            return entry.holder != nullptr && GetCurrentObject(entry.holder, OBJ_FONT) == font;
        }
    }
    return false;
}

std::uint64_t TextMasksDrawn() {
    return g_textMasksDrawn;
}

std::size_t FontCacheSize() {
    return FontCache().size();
}

std::uint32_t ToDrawTextFlags(std::int32_t flags) {
    UINT format = DT_NOPREFIX;
    if (flags & TextCentre) {
        format |= DT_CENTER;
    }
    if (flags & TextRight) {
        format |= DT_RIGHT;
    }
    if (flags & TextWrap) {
        format |= DT_WORDBREAK;
    } else {
        format |= DT_SINGLELINE;
        if (flags & TextVCentre) {
            format |= DT_VCENTER;
        }
    }
    if (flags & TextEllipsis) {
        format |= DT_END_ELLIPSIS;
    }
    if (flags & TextNoClip) {
        format |= DT_NOCLIP;
    }
    return format;
}

TextSize MeasureText(std::wstring_view text, const FontSpec& textStyle, double maxWidth) {
    // One DC for every measurement of the process; measuring needs no surface.
    static HDC measureDc = CreateCompatibleDC(nullptr);
    if (measureDc == nullptr) {
        return {};
    }
    const std::int32_t width = maxWidth > 0 ? Round(maxWidth * Scale()) : 0;
    // The screens measure the same texts in every frame (their layout, the measure pass of a card):
    // each answer of the system is kept.
    MeasureKey key{std::wstring(text), textStyle.size, textStyle.weight, textStyle.mono, Scale(), width};
    auto& answers = MeasuredTexts();
    if (const auto found = answers.find(key); found != answers.end()) {
        return found->second;
    }
    HGDIOBJ previous = SelectObject(measureDc, textStyle.GetFont(false));
    RECT rect{0, 0, width, 0};
    DrawTextInto(measureDc, text, rect,
                 DT_CALCRECT | DT_NOPREFIX | (maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(measureDc, previous);
    const TextSize size{rect.right - rect.left, rect.bottom - rect.top};
    if (answers.size() >= kMeasuredTextsKept) {
        answers.clear();
    }
    answers.emplace(std::move(key), size);
    return size;
}

double WrappedTextHeight(std::wstring_view text, const FontSpec& textStyle, double width) {
    return std::ceil(MeasureText(text, textStyle, width).height / Scale());
}

double LogicalTextWidth(std::wstring_view text, const FontSpec& textStyle) {
    return std::ceil(MeasureText(text, textStyle, 0).width / Scale());
}

std::wstring CutToHeight(std::wstring_view text, const FontSpec& textStyle, double width, double maxHeight) {
    if (WrappedTextHeight(text, textStyle, width) <= maxHeight) {
        return std::wstring(text);
    }
    const auto cut = [&](std::size_t length) {
        std::wstring shown(text.substr(0, length));
        while (!shown.empty() && shown.back() == L' ') {
            shown.pop_back();
        }
        return shown + L"\u2026";
    };
    // The longest beginning that fits, found by halving (the height grows with the length).
    std::size_t fits = 0;
    std::size_t tooLong = text.size();
    while (tooLong - fits > 1) {
        const std::size_t middle = fits + (tooLong - fits) / 2;
        (WrappedTextHeight(cut(middle), textStyle, width) <= maxHeight ? fits : tooLong) = middle;
    }
    const std::size_t space = text.substr(0, fits + 1).rfind(L' ');
    if (space != std::wstring_view::npos && space > fits / 2) {
        fits = space;
    }
    return cut(fits);
}

namespace {

// A text whose box reaches into the clip, for the frame's layout record.
void RecordText(std::wstring_view text, double x, double y, double w, double h, const FontSpec& textStyle,
                std::int32_t flags, const DeviceRect& clip) {
    const DeviceRect at = ToDeviceRect(x, y, w, h);
    if (!(at.left < clip.right && clip.left < at.right && at.top < clip.bottom && clip.top < at.bottom)) {
        return;
    }
    LaidOut item;
    item.kind = LaidOut::Text;
    item.x = x;
    item.y = y;
    item.w = w;
    item.h = h;
    item.text = std::wstring(text);
    item.size = textStyle.size;
    item.weight = textStyle.weight;
    item.mono = textStyle.mono;
    item.flags = flags;
    CurrentWidgetFrame().laidOut.push_back(std::move(item));
}

}  // namespace

void Canvas::DrawText(std::wstring_view text, double x, double y, double w, double h, Colour colour,
                      const FontSpec& textStyle, std::int32_t flags, double opacity) {
    if (!CanvasDrawable(*this) || text.empty()) {
        return;
    }
    if (CurrentWidgetFrame().recordLayout) {
        RecordText(text, x, y, w, h, textStyle, flags, clip);
    }
    const double s = Scale();
    const DeviceRect box = ToDeviceRect(x, y, w, h);
    if ((flags & TextNoClip) == 0 &&
        !(box.left < clip.right && clip.left < box.right && box.top < clip.bottom && clip.top < box.bottom)) {
        // Cut at its box, the text would leave nothing inside the clip (a frame repainting only its
        // moving parts).
        return;
    }
    if (colour >= 0xff000000u && opacity >= 0.999) {
        if (dc == nullptr) {
            return;
        }
        RECT rect = ToRect(box);
        IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
        HGDIOBJ previous = SelectObject(dc, textStyle.GetFont(false));
        SetTextColor(dc, RGB((colour >> 16) & 0xff, (colour >> 8) & 0xff, colour & 0xff));
        DrawTextInto(dc, text, rect, ToDrawTextFlags(flags));
        SelectObject(dc, previous);
        SelectClipRgn(dc, nullptr);
        // The text must be in memory before the next software primitive touches the pixels.
        GdiFlush();
        return;
    }
    const std::int32_t mw = Round(w * s);
    const std::int32_t mh = Round(h * s);
    if (mw <= 0 || mh <= 0) {
        return;
    }
    TextMaskKey key{std::wstring(text), textStyle.size, textStyle.weight, textStyle.mono, s, mw, mh, flags};
    auto& masks = TextMasks();
    auto found = masks.find(key);
    if (found == masks.end()) {
        Canvas mask;
        if (!MakeMaskCanvas(mask, mw, mh, 0xff000000u)) {
            return;
        }
        HGDIOBJ previous = SelectObject(mask.dc, textStyle.GetFont(true));
        SetTextColor(mask.dc, RGB(255, 255, 255));
        RECT rect{0, 0, mw, mh};
        DrawTextInto(mask.dc, text, rect, ToDrawTextFlags(flags));
        SelectObject(mask.dc, previous);
        GdiFlush();
        ++g_textMasksDrawn;
        if (masks.size() >= kTextMasksKept) {
            masks.clear();
        }
        found = masks.emplace(std::move(key), BlueBytes(mask)).first;
    }
    BlendCoverageMask(found->second.data(), mw, mh, Round(x * s), Round(y * s), colour, opacity);
}

void Canvas::DrawGlowingText(std::wstring_view text, double x, double y, double w, double h,
                             double glowRadius, double glowStrength, const FontSpec& textStyle) {
    if (!CanvasDrawable(*this) || text.empty()) {
        return;
    }
    const double s = Scale();
    const std::int32_t pad = GlowPad(glowRadius);
    const std::int32_t mw = Round(w * s);
    const std::int32_t mh = Round(h * s);
    if (mw > 0 && mh > 0) {
        GlowEntry key;
        key.text = std::wstring(text);
        key.style = textStyle;
        key.width = mw;
        key.height = mh;
        key.glowRadius = glowRadius;
        key.scale = s;
        const GlowEntry* glow = CachedGlow(std::move(key), [&](GlowEntry& entry) {
            Canvas mask;
            if (!MakeMaskCanvas(mask, mw + 2 * pad, mh + 2 * pad, 0xff000000u)) {
                return false;
            }
            HGDIOBJ previous = SelectObject(mask.dc, textStyle.GetFont(true));
            SetTextColor(mask.dc, RGB(255, 255, 255));
            RECT rect{pad, pad, pad + mw, pad + mh};
            DrawTextInto(mask.dc, text, rect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            SelectObject(mask.dc, previous);
            GdiFlush();
            entry.coverage = BlueBytes(mask);
            entry.maskWidth = mask.width;
            entry.maskHeight = mask.height;
            BoxBlur3(entry.coverage, entry.maskWidth, entry.maskHeight, GlowBlurSize(glowRadius));
            return true;
        });
        if (glow != nullptr) {
            BlendCoverageMask(glow->coverage.data(), glow->maskWidth, glow->maskHeight, Round(x * s) - pad,
                              Round(y * s) - pad, 0xff0099ffu, glowStrength * 1.6);
        }
    }
    DrawText(text, x, y, w, h, 0xffffffffu, textStyle, TextVCentre, 1.0);
}

void Canvas::DrawGlowingIcon(HICON icon, double x, double y, double size, double glowRadius,
                             double glowStrength) {
    if (!CanvasDrawable(*this) || icon == nullptr || dc == nullptr) {
        return;
    }
    const double s = Scale();
    const std::int32_t pad = GlowPad(glowRadius);
    const std::int32_t sz = Round(size * s);
    if (sz <= 0) {
        return;
    }
    const std::int32_t n = sz + 2 * pad;
    GlowEntry key;
    key.icon = icon;
    key.width = sz;
    key.height = sz;
    key.glowRadius = glowRadius;
    key.scale = s;
    const GlowEntry* glow = CachedGlow(std::move(key), [&](GlowEntry& entry) {
        Canvas onBlack;
        Canvas onWhite;
        if (!MakeMaskCanvas(onBlack, n, n, 0xff000000u) || !MakeMaskCanvas(onWhite, n, n, 0xffffffffu)) {
            return false;
        }
        DrawIconEx(onBlack.dc, pad, pad, icon, sz, sz, 0, nullptr, DI_NORMAL);
        DrawIconEx(onWhite.dc, pad, pad, icon, sz, sz, 0, nullptr, DI_NORMAL);
        GdiFlush();
        // Where the icon is opaque it looks the same on both; where it is clear it shows each.
        entry.coverage.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < entry.coverage.size(); ++i) {
            const int onW = static_cast<int>(onWhite.pixels[i] & 0xff);
            const int onB = static_cast<int>(onBlack.pixels[i] & 0xff);
            entry.coverage[i] = static_cast<std::uint8_t>(std::clamp(255 - (onW - onB), 0, 255));
        }
        entry.maskWidth = n;
        entry.maskHeight = n;
        BoxBlur3(entry.coverage, n, n, GlowBlurSize(glowRadius));
        return true;
    });
    if (glow != nullptr) {
        BlendCoverageMask(glow->coverage.data(), n, n, Round(x * s) - pad, Round(y * s) - pad, 0xff0066ffu,
                          glowStrength * 1.6);
    }
    const DeviceRect at{Round(x * s), Round(y * s), Round(x * s) + sz, Round(y * s) + sz};
    if (at.left < clip.right && clip.left < at.right && at.top < clip.bottom && clip.top < at.bottom) {
        IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
        DrawIconEx(dc, at.left, at.top, icon, sz, sz, 0, nullptr, DI_NORMAL);
        SelectClipRgn(dc, nullptr);
        GdiFlush();
    }
}

}  // namespace nv
