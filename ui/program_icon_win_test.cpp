// The program's own icon on the cards of the sign-in, keep and removal screens, as the tests'
// pictures and the program show it.
#include "ui/program_icon_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/canvas_fixture.h"
#include "testing/screen_fixture.h"
#include "ui/keep_screen.h"
#include "ui/removal_screen.h"
#include "ui/sign_in_screen.h"

namespace nv::screens {
namespace {

void InstallCardScreens() {
    InstallSignInScreen();
    InstallKeepScreen();
    InstallRemovalScreen();
}

// The icon's opaque pixels drawn alone at `size` pixels: those that come out the same on black and
// on white, as offsets into a square of that size.
struct IconPixels {
    std::vector<std::int32_t> x, y;
    std::vector<std::uint32_t> rgb;
};

IconPixels OpaquePixels(HICON icon, std::int32_t size) {
    IconPixels opaque;
    Canvas onBlack;
    Canvas onWhite;
    if (!onBlack.Resize(size, size) || !onWhite.Resize(size, size)) {
        return opaque;
    }
    onBlack.FillAll(0xff000000u);
    onWhite.FillAll(0xffffffffu);
    DrawIconEx(onBlack.dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    DrawIconEx(onWhite.dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    GdiFlush();
    for (std::int32_t y = 0; y < size; ++y) {
        for (std::int32_t x = 0; x < size; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * size + x;
            const std::uint32_t black = onBlack.pixels[i] & 0x00ffffffu;
            if (black == (onWhite.pixels[i] & 0x00ffffffu)) {
                opaque.x.push_back(x);
                opaque.y.push_back(y);
                opaque.rgb.push_back(black);
            }
        }
    }
    return opaque;
}

// Whether the page shows the icon somewhere, every opaque pixel of it as drawn alone.
bool ShowsIcon(const Canvas& page, const IconPixels& icon, std::int32_t size) {
    for (std::int32_t top = 0; top + size <= page.height; ++top) {
        for (std::int32_t left = 0; left + size <= page.width; ++left) {
            bool all = true;
            for (std::size_t i = 0; all && i < icon.rgb.size(); ++i) {
                const std::size_t at =
                    static_cast<std::size_t>(top + icon.y[i]) * page.width + left + icon.x[i];
                all = (page.pixels[at] & 0x00ffffffu) == icon.rgb[i];
            }
            if (all) {
                return true;
            }
        }
    }
    return false;
}

class ProgramIconTest : public test::ScreenTest {
protected:
    ProgramIconTest() : ScreenTest(InstallCardScreens) {}
};

TEST_F(ProgramIconTest, TheCardsShowTheProgramsOwnIcon) {
    const HICON icon = test::ProgramIcon();
    ASSERT_NE(icon, nullptr) << "the test program carries the program's icon";
    struct Case {
        const char* picture;
        Screen screen;
        std::int32_t removalState;
        std::int32_t size;
    } cases[] = {
        {"icon-sign-in", Screen::SignIn, 0, 48},
        {"icon-keep", Screen::Keep, 0, 48},
        {"icon-removal-running", Screen::Removal, 1, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        ScreenModel model = StillModel(c.screen);
        model.removalState = c.removalState;
        PaintKeepingRegions(model, c.picture);
        const IconPixels opaque = OpaquePixels(icon, c.size);
        ASSERT_GT(opaque.rgb.size(), static_cast<std::size_t>(c.size * c.size / 4));
        EXPECT_TRUE(ShowsIcon(page, opaque, c.size));
        // Not any icon: the system's stock one is not what the card shows.
        const IconPixels stock = OpaquePixels(LoadIconW(nullptr, IDI_APPLICATION), c.size);
        EXPECT_FALSE(ShowsIcon(page, stock, c.size));
    }
}

}  // namespace
}  // namespace nv::screens
