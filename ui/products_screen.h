// The products screen: the main screen of a signed-in user. A title bar of its own, the channel
// choice, a table with one row per product, the actions of the selected row, and a footer with the
// status line or the running task's progress; an open dialog is painted over it. It has no
// backdrop and draws its own page frame.
//
// Where the pieces go is decided here, apart from the painting, so that it can be checked without
// a window: the pill colours of a kind, the table's height, and every action button with its
// rectangle, text, style and state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/canvas.h"
#include "ui/pixels.h"
#include "ui/screen_model.h"

namespace nv::screens {

// The colours of a pill: its background, its text and its dot (0: no dot).
struct PillColours {
    Colour background = 0;
    Colour text = 0;
    Colour dot = 0;
    friend bool operator==(const PillColours&, const PillColours&) = default;
};

// The state pill of a row's stateKind; none for kinds outside 0 to 6.
std::optional<PillColours> StatePillColours(std::int32_t kind);
// The key pill of a row's keyKind; kinds other than 1 to 4 look neutral.
PillColours KeyPillColours(std::int32_t kind);

// The product table's geometry, in logical units.
inline constexpr double kTableTop = 132;
inline constexpr double kTableHeading = 36;
inline constexpr double kRowHeight = 54;
inline constexpr double kFooterTop = 609;
// Nothing of the action area may reach below this line (the footer follows 8 units lower).
inline constexpr double kActionFloor = 601;

// The table's height: one row's room even when the list is empty, plus the heading band.
double ProductTableHeight(std::size_t rows);
// The top of row i.
inline double ProductRowTop(std::size_t i) {
    return kTableTop + kTableHeading + kRowHeight * static_cast<double>(i);
}

// One button of the actions area.
struct ProductButton {
    std::int32_t id = 0;
    std::wstring text;
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    std::int32_t style = 0;  // a ButtonStyle
    bool enabled = false;
    double fontSize = 13.5;
};

// Where the actions of the selected row go.
struct ProductActions {
    double top = 0;                      // the action row's top
    std::int32_t row = -1;               // the selected row, or -1
    std::vector<ProductButton> buttons;  // in painting order
    bool keyPanel = false;               // the selected row's key panel is shown below the action row
    double keyPanelTop = 0;
    double keyNoteRight = 0;  // where the key note must end: 4 units short of the panel's buttons
    bool detailLine = false;  // name and description at the free right end of the action row
};

// The logical width of a one-line text at a size and weight, rounded up.
using TextWidth = std::function<double(std::wstring_view text, double size, std::int32_t weight)>;

// Every action button of the model's selected row (or the disabled row of a screen without a
// selection) and the key panel's place.
ProductActions LayOutProductActions(const ScreenModel& model, const TextWidth& width);

// The footer's caption while a task runs: the task's text and, for a known progress, its whole
// percentage.
std::wstring ProgressCaption(const std::wstring& text, double progress);
// The bar's fraction: the progress when known, else a slow swing that shows that work goes on.
double ProgressBarFraction(double progress, double time);

// The whole page for the model, then the open dialog. Windows build only.
void PaintProducts(Canvas& canvas, const ScreenModel& model);
// The footer's top: kFooterTop, or higher while a status that does not fit on one line is shown
// wrapped whole (never above the table's top). What lies above it is neither drawn nor pressed
// below that line. Windows build only (texts are measured with the window's fonts).
double ProductsFooterTop(const ScreenModel& model);
// A status too long for one line, as the footer shows it: broken only between words, and never at a
// blank between two parts of a path, so that a path stays whole on its line; only a word wider than
// `width` logical units is broken, after a backslash where it can be. Windows build only.
std::vector<std::wstring> StatusLines(std::wstring_view text, double width);

// Installs PaintProducts as the products screen's painter of the main window. Windows build only.
void InstallProductsScreen();

}  // namespace nv::screens
