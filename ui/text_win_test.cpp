/*
 * Exercises the GDI-backed text code: flag mapping, the font cache, measuring, the direct and the
 * mask-based drawing paths, and the glows. Drawing tests take a snapshot or a fresh canvas, draw,
 * and then judge the changed area or single pixels; caching tests watch font handles, the cache
 * size and the count of masks drawn. Fonts, measurements, text masks and glow masks live in
 * process-wide caches, so one test can leave state for the next. Expected pixel numbers assume a
 * scale of 1 except inside a ScaleScope block.
 */
#include <windows.h>

#include "ui/canvas.h"
#include "ui/text.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/canvas_fixture.h"
#include "testing/png_image.h"

namespace nv {
namespace {

class TextTest : public CanvasTest {
protected:
    // Gives back the fonts and their holder DCs and drops the kept measurements, which
    // ClearFontCache clears as well. Text masks and glow masks are not touched by it and carry
    // over to later tests.
    void TearDown() override {
        CanvasTest::TearDown();
        ClearFontCache();
    }
};

TEST(TextFlagsTest, MapToDrawTextFlags) {
    // DT_NOPREFIX belongs in every row: without it GDI would take an ampersand as an underline
    // mark instead of drawing it.
    const std::pair<std::int32_t, UINT> cases[] = {
        {0, DT_SINGLELINE | DT_NOPREFIX},
        {TextCentre | TextVCentre, DT_SINGLELINE | DT_NOPREFIX | DT_CENTER | DT_VCENTER},
        {TextWrap | TextVCentre, DT_WORDBREAK | DT_NOPREFIX},  // centring needs a single line
        {TextRight, DT_SINGLELINE | DT_NOPREFIX | DT_RIGHT},
        {TextEllipsis, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS},
        {TextNoClip, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP},
        {TextVCentre | TextEllipsis, DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_END_ELLIPSIS},
    };
    for (auto [flags, expected] : cases) {
        EXPECT_EQ(ToDrawTextFlags(flags), expected) << flags;
    }
}

TEST_F(TextTest, FontsAreCachedPerStyleScaleAndQuality) {
    // Fonts left by earlier code in the process would upset the exact counts below.
    ClearFontCache();
    const FontSpec body{14, 400, false};
    HFONT clear = body.GetFont(false);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(body.GetFont(false), clear);
    // The quality is part of the cache key, so the same style gives a second entry; the grey-scale
    // font is the one used for masks.
    HFONT grey = body.GetFont(true);
    EXPECT_NE(grey, clear);
    EXPECT_EQ(FontCacheSize(), 2u);
    {
        // The scale is part of the key too. The entry made at 1.5 outlives this block, while
        // lookups after it match the scale 1 entry again.
        ScaleScope larger(1.5);
        EXPECT_NE(body.GetFont(false), clear);
        EXPECT_EQ(FontCacheSize(), 3u);
    }
    EXPECT_EQ(body.GetFont(false), clear);  // the first stays cached
    LOGFONTW font{};
    ASSERT_NE(GetObjectW(clear, sizeof(font), &font), 0);
    // A negative height asks for the character height rather than the cell height: -Round(1 x 14)
    // = -14.
    EXPECT_EQ(font.lfHeight, -14);
    EXPECT_EQ(font.lfQuality, CLEARTYPE_QUALITY);
    EXPECT_STREQ(font.lfFaceName, L"Segoe UI");
    ClearFontCache();
    EXPECT_EQ(FontCacheSize(), 0u);
}

// The prefix maps the monospace face onto a monospace font, so that code and keys line up.
TEST_F(TextTest, MeasuresOneLineOrWrapsAndTheMonospaceFaceIsMonospace) {
    const FontSpec body{14, 400, false};
    const std::wstring sentence =
        L"Installing the core needs an administrator's permission, so Windows will ask for it next.";
    const TextSize line = MeasureText(L"Ag", body, 0);
    const TextSize longLine = MeasureText(sentence, body, 0);
    EXPECT_GT(line.height, 10);
    EXPECT_EQ(longLine.height, line.height);
    EXPECT_GT(longLine.width, 450);
    {
        ScaleScope larger(1.5);
        // The wrapping width is logical but the answer is in device pixels: 300 x 1.5 = 450 is the
        // limit, and a result above 300 shows that the scale was applied.
        const TextSize wrapped = MeasureText(sentence, body, 300);
        EXPECT_LE(wrapped.width, 450);
        EXPECT_GT(wrapped.width, 300);
        EXPECT_GE(wrapped.height, 2 * MeasureText(L"Ag", body, 0).height);
    }
    const FontSpec mono{14, 400, true};
    // Eight narrow and eight wide letters take equal room only in a monospace face; the body face
    // on the next line is the counter-check.
    EXPECT_EQ(MeasureText(L"iiiiiiii", mono, 0).width, MeasureText(L"WWWWWWWW", mono, 0).width);
    EXPECT_LT(MeasureText(L"iiiiiiii", body, 0).width, MeasureText(L"WWWWWWWW", body, 0).width);
}

TEST_F(TextTest, OpaqueTextGoesThroughGdiAndTranslucentTextIsCutAtItsRectangle) {
    const FontSpec body{14, 400, false};
    const std::wstring text = L"A line much longer than its rectangle";
    struct Case {
        Colour colour;
        double opacity;
        bool direct;
    };
    // Direct drawing needs both an alpha of 0xff and an opacity of at least 0.999. The second case
    // misses by opacity alone, 0.998, and the third by alpha alone, 0x80.
    const Case cases[] = {{0xff8fa6cc, 1.0, true}, {0xff8fa6cc, 0.998, false}, {0x80ffffff, 1.0, false}};
    for (const Case& c : cases) {
        Canvas canvas;
        Make(canvas, 400, 40);
        const auto before = Snapshot(canvas);
        canvas.DrawText(text, 10, 10, 50, 20, c.colour, body, TextNoClip | TextVCentre, c.opacity);
        const DeviceRect area = ChangedArea(canvas, before);
        EXPECT_FALSE(area.Empty());
        if (c.direct) {
            // The box spans x = 10 to 60. GDI honours TextNoClip and runs on past it, whereas the
            // mask is a surface of just 50 x 20 pixels, so the other path ends at 60 whatever the
            // flags say.
            EXPECT_GT(area.right, 150) << "runs past the rectangle";
        } else {
            EXPECT_LE(area.right, 60) << std::hex << c.colour << " " << c.opacity;
            EXPECT_GE(area.left, 10);
        }
        // Both stay within the canvas's clip.
        canvas.FillAll(0xff000000);
        // The clip's edge at 40 falls inside the box, so both paths have to cut through the text:
        // one by a clip region on the DC, the other while blending the mask.
        canvas.clip = {0, 0, 40, 40};
        canvas.DrawText(text, 10, 10, 50, 20, c.colour, body, TextNoClip | TextVCentre, c.opacity);
        EXPECT_LE(ChangedArea(canvas, before).right, 40);
    }
}

// A frame draws in more styles than the system keeps unused fonts realised for (ten under Wine):
// every font of the cache stays selected in a DC of its own, so its glyphs are not made again in
// every frame.
TEST_F(TextTest, EveryCachedFontStaysHeldWhileOthersAreDrawn) {
    Canvas canvas;
    Make(canvas, 200, 40);
    std::vector<HFONT> fonts;
    // Sizes run from 11 to 17.5 in steps of 0.5, so each round adds a cache entry of its own. The
    // opaque colour takes the GDI path, which uses the same non-grey font that GetFont(false) then
    // returns.
    for (int i = 0; i < 14; ++i) {
        const FontSpec style{11.0 + i * 0.5, i % 2 == 0 ? 400 : 600, false};
        canvas.DrawText(L"Norvale", 4, 4, 190, 30, 0xffe6f0ff, style, TextVCentre, 1);
        fonts.push_back(style.GetFont(false));
    }
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        // This asks the holder DC which font it has selected now, so a holder that merely exists
        // is not enough.
        EXPECT_TRUE(FontHeldByCache(fonts[i])) << i;
    }
}

// A frame that repaints a part of the page draws its translucent texts again: the system draws
// each text's mask once, and every later frame, in any colour, shows the same pixels from it.
TEST_F(TextTest, ATranslucentTextIsDrawnThroughTheSystemOnce) {
    const FontSpec small{12.5, 400, false};
    const std::wstring text = L"Installer 1.0.17, drawn once";
    auto draw = [&](Canvas& canvas, Colour colour, double opacity, const DeviceRect& clip) {
        Make(canvas, 300, 40);
        canvas.clip = clip;
        canvas.DrawText(text, 10, 10, 260, 20, colour, small, TextVCentre | TextCentre, opacity);
    };
    Canvas first;
    // The counter runs for the whole process, so only differences from this value mean anything.
    const std::uint64_t before = TextMasksDrawn();
    draw(first, 0xff8fa6cc, 0.7, {0, 0, 300, 40});
    ASSERT_EQ(TextMasksDrawn(), before + 1);
    struct Case {
        const char* name;
        Colour colour;
        double opacity;
        DeviceRect clip;
    };
    const Case cases[] = {
        {"again", 0xff8fa6cc, 0.7, {0, 0, 300, 40}},
        {"only a part of it", 0xff8fa6cc, 0.7, {100, 0, 140, 40}},
        {"another colour", 0x80ffffff, 1.0, {0, 0, 300, 40}},
    };
    for (const Case& c : cases) {
        // A new canvas each time shows that the mask is kept outside the canvas; colour, opacity
        // and clip are not in its key.
        Canvas again;
        draw(again, c.colour, c.opacity, c.clip);
        EXPECT_EQ(TextMasksDrawn(), before + 1) << c.name;
        if (c.colour == 0xff8fa6cc) {
            for (std::int32_t y = 0; y < 40; ++y) {
                // Only columns inside the clip are compared, since those outside it were never
                // painted in this round.
                for (std::int32_t x = c.clip.left; x < c.clip.right; ++x) {
                    ASSERT_EQ(Rgb(again, x, y), Rgb(first, x, y)) << c.name << " at " << x << ", " << y;
                }
            }
        }
    }
    Canvas larger;
    Make(larger, 300, 40);
    // The width of 270 instead of 260 changes the key, because centring places the glyphs
    // differently in another box.
    larger.DrawText(text, 10, 10, 270, 20, 0xff8fa6cc, small, TextVCentre | TextCentre, 0.7);
    EXPECT_EQ(TextMasksDrawn(), before + 2) << "another box is another mask";
}

// Makes a square icon of one colour, or a wholly clear one. The caller owns the result and must
// call DestroyIcon.
HICON MakeIcon(std::int32_t size, bool opaque) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size;
    // A negative height makes the rows run from top to bottom.
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* pixels = static_cast<std::uint32_t*>(bits);
    for (std::int32_t i = 0; i < size * size; ++i) {
        pixels[i] = opaque ? 0xff3080ffu : 0u;
    }
    // Rows of a one-bit bitmap are padded to 16 bits: for size 32, (32 + 15) / 16 x 2 = 4 bytes a
    // row, 128 in all. A set bit keeps the background and a zero bit shows the icon.
    std::vector<std::uint8_t> maskBits(static_cast<std::size_t>((size + 15) / 16 * 2) * size,
                                       opaque ? 0 : 0xff);
    HBITMAP mask = CreateBitmap(size, size, 1, 1, maskBits.data());
    ICONINFO icon{TRUE, 0, 0, mask, colour};
    HICON made = CreateIconIndirect(&icon);
    // CreateIconIndirect copies both bitmaps, so they can go at once.
    DeleteObject(mask);
    DeleteObject(colour);
    return made;
}

TEST_F(TextTest, AnIconGlowsByItsShapeAndAClearIconByNothing) {
    HICON clear = MakeIcon(32, false);
    HICON solid = MakeIcon(32, true);
    ASSERT_NE(clear, nullptr);
    ASSERT_NE(solid, nullptr);
    Canvas canvas;
    Make(canvas, 160, 160);
    const auto before = Snapshot(canvas);
    // A clear icon leaves blue at 255 on white and 0 on black, so its coverage is 255 - (255 - 0)
    // = 0 and there is nothing to blur or blend. A solid one looks alike on both, which gives 255.
    canvas.DrawGlowingIcon(clear, 60, 60, 40, 16, 0.7);
    EXPECT_EQ(ChangedArea(canvas, before), DeviceRect{});

    canvas.DrawGlowingIcon(solid, 60, 60, 40, 16, 0.7);
    const DeviceRect area = ChangedArea(canvas, before);
    const std::int32_t pad = 26;     // ceil(16 x 1.6)
    EXPECT_LT(area.left, 60);        // the glow reaches beyond the icon ...
    EXPECT_GE(area.left, 60 - pad);  // ... but not beyond the mask
    EXPECT_LE(area.right, 100 + pad);
    EXPECT_EQ(Rgb(canvas, 80, 80), 0x3080ffu);  // the icon itself on top
    DestroyIcon(clear);
    DestroyIcon(solid);
}

TEST_F(TextTest, MeasuringDrawsNoTextButStillMeasures) {
    HICON solid = MakeIcon(32, true);
    Canvas canvas;
    Make(canvas, 300, 100, 0xff102030);
    const auto before = Snapshot(canvas);
    const FontSpec title{24, 600, false};
    // Stays in force to the end of the test, so the four calls below, one for each drawing route,
    // must all leave the pixels alone. MeasureText takes no canvas and still answers.
    MeasureScope measuring;
    canvas.DrawText(L"Sign in", 10, 10, 200, 30, 0xffe6f0ff, title, TextVCentre, 1.0);
    canvas.DrawText(L"Sign in", 10, 10, 200, 30, 0x80e6f0ff, title, TextVCentre, 1.0);
    canvas.DrawGlowingText(L"Sign in", 10, 10, 200, 30, 10, 0.8, title);
    canvas.DrawGlowingIcon(solid, 10, 10, 40, 16, 0.7);
    EXPECT_EQ(Snapshot(canvas), before);
    EXPECT_GT(MeasureText(L"Sign in", title, 0).width, 0);
    DestroyIcon(solid);
}

// Text as it is drawn, against golden images: the opaque path, the translucent path and the
// glowing title. The prefix's fonts are fixed (scripts/wine-env.sh), so differences beyond a small
// tolerance mean the text drawing changed. NV_UPDATE_GOLDEN=1 writes new golden images.
TEST_F(TextTest, TextMatchesTheGoldenImages) {
    struct Case {
        const char* name;
        void (*draw)(Canvas&);
    };
    const Case cases[] = {
        {"text-opaque",
         [](Canvas& c) {
             c.DrawText(L"Products & updates", 12, 6, 300, 24, 0xffe6f0ff, {16, 600, false}, TextVCentre,
                        1.0);
             c.DrawText(L"Version 1.0.17 \u2014 installed", 12, 32, 300, 24, 0xff8fa6cc, {13, 400, false},
                        TextVCentre, 1.0);
             c.DrawText(L"ssh-ed25519 AAAAC3Nza", 12, 56, 300, 20, 0xff7be0a8, {12, 400, true}, TextVCentre,
                        1.0);
         }},
        {"text-translucent",
         [](Canvas& c) {
             // An opaque colour at half opacity and, below, a translucent colour at full opacity
             // both lead to the mask path.
             c.DrawText(L"A hint at half strength", 12, 6, 300, 24, 0xffccdaf0, {14, 400, false}, TextVCentre,
                        0.5);
             c.DrawText(L"Centred in its box", 12, 32, 300, 44, 0x99ffffff, {16, 600, false},
                        TextCentre | TextVCentre, 1.0);
         }},
        {"text-glow",
         [](Canvas& c) {
             c.DrawGlowingText(L"Norvale Installer", 24, 20, 280, 40, 10, 0.8, {26, 600, false});
         }},
    };
    const std::string folder = std::string(NV_SOURCE_DIR) + "\\ui\\testdata\\";
    for (const Case& c : cases) {
        Canvas canvas;
        Make(canvas, 320, 80, 0xff081127);
        c.draw(canvas);
        // Written before the comparison, so the picture is there to look at when the check fails.
        // The last argument of that check comes to 320 x 80 / 200 = 128.
        WritePngFile(ScreensFolder() + c.name + ".png", canvas.width, canvas.height, canvas.pixels);
        // Hinting may move an edge by a little; whole glyphs may not change.
        EXPECT_EQ(CompareWithGolden(folder + c.name + ".png", canvas.width, canvas.height, canvas.pixels, 24,
                                    static_cast<std::size_t>(canvas.width) * canvas.height / 200),
                  "");
    }
}

}  // namespace
}  // namespace nv
