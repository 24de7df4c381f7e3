// Hit regions: the window has no controls of its own, so every painted control that can be pressed
// registers the rectangle it covers with its press id while it is painted. The window hit-tests the
// mouse against the regions of the last frame. The frame's other per-paint records live here too:
// the device rectangles the EDIT controls take, and the ids the widgets read for their look.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui/pixels.h"

namespace nv {

struct HitRegion {
    std::int32_t id = 0;
    DeviceRect rect;
    friend bool operator==(const HitRegion&, const HitRegion&) = default;
};

// One frame's regions in registration order. Ids may repeat; nothing is merged.
class HitRegionList {
public:
    // Empties the list (keeping its memory for the next frame); the viewport stays.
    void Clear() { regions_.clear(); }

    // While the viewport's right is greater than its left, every new region is cut to it (a
    // scrolled list keeps its rows from catching clicks outside it). All zeros means no limit.
    void SetViewport(DeviceRect viewport) { viewport_ = viewport; }
    const DeviceRect& Viewport() const { return viewport_; }

    // Appends a region. Id 0 is never recorded, nor a region that lies wholly outside the viewport.
    void Add(std::int32_t id, DeviceRect rect);

    // The id of the last region containing the point (controls drawn later lie on top), or 0.
    std::int32_t HitTest(std::int32_t x, std::int32_t y) const;

    const std::vector<HitRegion>& Regions() const { return regions_; }

private:
    std::vector<HitRegion> regions_;
    DeviceRect viewport_;
};

// One thing a frame laid out, in logical units of the page; kept only while the frame records its
// layout (the layout tests read it, the window never sets the flag).
struct LaidOut {
    enum Kind : std::int32_t {
        Control = 0,  // a button, toggle, field, segment or pill, drawn whether enabled or not
        Text = 1,     // a text in its box
        Cover = 2,    // a box drawn over the page (a hover note) that must hide no control
        Layer = 3,    // what follows lies over all before it (a dialog over its dimmed screen)
    };
    Kind kind = Control;
    std::int32_t id = 0;
    double x = 0, y = 0, w = 0, h = 0;
    std::wstring text;
    double size = 0;  // the text's font
    std::int32_t weight = 400;
    bool mono = false;
    std::int32_t flags = 0;  // the text's layout flags
};

// What the widgets of a window read and record while one frame is painted. One window exists at a
// time, so this is process-wide state of the window thread; the window empties the regions and the
// field rectangles before each paint and sets the ids from the mouse and the model.
struct WidgetFrame {
    HitRegionList regions;
    // Text-field id to the device rectangle its EDIT control takes this frame.
    std::map<std::int32_t, DeviceRect> fieldRects;
    std::int32_t hoverId = 0;    // region under the mouse; 0 when the mouse has left
    std::int32_t pressedId = 0;  // region under the mouse at the last left-button press; 0 after
    std::int32_t focusId = 0;    // the focused text field's id, for the focus look
    // A screen's hover note for this frame: a text and the vertical range (logical units) of what
    // it explains; the screen that shows notes clears it at each paint and draws it last.
    std::wstring hoverNote;
    double hoverNoteTop = 0;
    double hoverNoteBottom = 0;
    // What this frame drew that changes with the model's time, in device pixels: a tick of the
    // animation timer repaints only that. `wholeMoves` when the page itself moves (the backdrop).
    // Parts that overlap are joined; others stay apart (the products screen's accent line and its
    // progress bar, the four sides of a card's glow).
    std::vector<DeviceRect> moving;
    bool wholeMoves = false;
    bool recordLayout = false;
    std::vector<LaidOut> laidOut;  // filled only while recordLayout is set

    // Empties the regions, the field rectangles, the moving parts and the layout record; the ids and the
    // viewport stay.
    void BeginPaint() {
        regions.Clear();
        fieldRects.clear();
        moving.clear();
        wholeMoves = false;
        laidOut.clear();
    }
    // Adds a part that moves (nothing while the measure flag is set).
    void AddMoving(const DeviceRect& rect);
    void AddWholeMoving();
};

WidgetFrame& CurrentWidgetFrame();

// Registers a region of this frame at a rectangle in logical units of the page (ToDeviceRect at
// the current scale). Nothing while the measure flag is set.
void AddHitRegion(std::int32_t id, double x, double y, double w, double h);

// The press id under a point in device pixels of the client area, from the last frame's regions.
std::int32_t HitTest(std::int32_t x, std::int32_t y);

}  // namespace nv
