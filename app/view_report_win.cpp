/*
 * Keeps a JSON description of the window in a file and, on request, a bitmap of it beside that
 * file. StartViewReport sets a timer and writes the first report; WriteViewReport answers a
 * waiting picture request, then builds the text with DescribeView and writes it if it differs from
 * the last one written. The path and the last text live in App, and an empty path turns all of it
 * off. The picture is painted afresh from the screen model and the child controls, not copied from
 * the screen.
 */
#include "app/view_report_win.h"

#include <cstring>

#include "foundation/json.h"
#include "foundation/text.h"
#include "foundation/safe_file.h"
#include "ui/canvas.h"
#include "ui/hit_regions.h"
#include "ui/main_window_win.h"
#include "ui/window_rules.h"

namespace nv {

namespace {

Json Number(std::int64_t value) {
    return Json::FromNumber(static_cast<double>(value));
}

Json Text(const std::wstring& text) {
    return Json::FromText(WideToUtf8(text));
}

Json Rect(std::int32_t id, const DeviceRect& rect) {
    Json entry = Json::MakeObject();
    entry.Set("id", Number(id));
    entry.Set("left", Number(rect.left));
    entry.Set("top", Number(rect.top));
    entry.Set("right", Number(rect.right));
    entry.Set("bottom", Number(rect.bottom));
    return entry;
}

}  // namespace

// Works from its arguments alone, so equal state gives equal text, which WriteViewReport relies on
// to skip needless writes. A handled press changes `presses` and with it the text, even when
// nothing visible changed.
std::string DescribeView(const ScreenModel& model, const std::vector<HitRegion>& regions,
                         const std::map<std::int32_t, DeviceRect>& fields, std::int64_t presses, bool working,
                         bool trayIcon) {
    Json view = Json::MakeObject();
    view.Set("presses", Number(presses));
    view.Set("trayIcon", Json::FromBool(trayIcon));
    view.Set("working", Json::FromBool(working));
    view.Set("screen", Number(static_cast<std::int32_t>(model.screen)));
    view.Set("signInMode", Number(static_cast<std::int32_t>(model.signInMode)));
    view.Set("dialog", Number(static_cast<std::int32_t>(model.dialog)));
    view.Set("busy", Json::FromBool(model.busy));
    view.Set("focus", Number(model.focusField));
    view.Set("showPassword", Json::FromBool(model.showPassword));
    view.Set("version", Text(model.version));
    view.Set("email", Text(model.email));
    view.Set("errorText", Text(model.errorText));
    view.Set("messageTitle", Text(model.messageTitle));
    view.Set("messageText", Text(model.messageText));
    view.Set("statusText", Text(model.statusText));
    view.Set("accountText", Text(model.accountText));
    view.Set("signedIn", Json::FromBool(model.signedIn));
    view.Set("dialogText", Text(model.dialogText));
    view.Set("dialogError", Text(model.dialogError));
    view.Set("dialogBusy", Json::FromBool(model.dialogBusy));
    view.Set("selectedRow", Number(model.selectedRow));
    view.Set("linuxView", Number(model.linuxView));
    // Taken from the same vector as the "linuxServers" array below, so this count and that array's
    // length agree.
    view.Set("linuxRows", Number(static_cast<std::int32_t>(model.linuxRows.size())));
    view.Set("linuxKeepSudoRule", Json::FromBool(model.linuxKeepSudoRule));
    view.Set("linuxProgressText", Text(model.linuxProgressText));
    view.Set("linuxResultText", Text(model.linuxResultText));
    view.Set("hostKeyText", Text(model.hostKeyText));
    Json servers = Json::MakeArray();
    for (const LinuxServerRow& row : model.linuxRows) {
        Json entry = Json::MakeObject();
        entry.Set("title", Text(row.title));
        entry.Set("state", Text(row.stateText));
        entry.Set("detail", Text(row.detail));
        servers.Push(std::move(entry));
    }
    view.Set("linuxServers", std::move(servers));
    Json rows = Json::MakeArray();
    for (const RowView& row : model.rows) {
        Json entry = Json::MakeObject();
        entry.Set("name", Text(row.name));
        entry.Set("installed", Text(row.installedVersion));
        entry.Set("available", Text(row.availableVersion));
        entry.Set("state", Text(row.stateText));
        entry.Set("action", Text(row.actionText));
        entry.Set("canPrimary", Json::FromBool(row.canPrimary));
        entry.Set("key", Text(row.keyText));
        entry.Set("canSignCoreIn", Json::FromBool(row.canSignCoreIn));
        rows.Push(std::move(entry));
    }
    view.Set("rows", std::move(rows));
    view.Set("removalState", Number(model.removalState));
    view.Set("removalDeleteData", Json::FromBool(model.removalDeleteData));
    view.Set("removalError", Text(model.removalError));
    Json notes = Json::MakeArray();
    for (const std::wstring& note : model.removalNotes) {
        notes.Push(Text(note));
    }
    view.Set("removalNotes", std::move(notes));
    Json pressable = Json::MakeArray();
    for (const HitRegion& region : regions) {
        pressable.Push(Rect(region.id, region.rect));
    }
    view.Set("regions", std::move(pressable));
    Json textFields = Json::MakeArray();
    for (const auto& [id, rect] : fields) {
        textFields.Push(Rect(id, rect));
    }
    view.Set("fields", std::move(textFields));
    return view.Dump();
}

namespace {

constexpr WPARAM kPictureMask = 0x25CF;  // a black circle, as the password field shows it

// The window as it shows now, drawn into a canvas of its own (the page, then the control of each
// visible text field on it), so that the picture does not depend on which window lies on top of
// the screen. Written as a 32-bit top-down BMP.
bool WriteWindowPicture(App& app, const std::wstring& path) {
    RECT client{};
    // A client rectangle starts at 0,0, so right and bottom are its width and height. A minimized
    // window has an empty one and gives no picture.
    if (app.window == nullptr || !GetClientRect(app.window, &client) || client.right <= 0 ||
        client.bottom <= 0) {
        return false;
    }
    Canvas canvas;
    if (!canvas.Resize(client.right, client.bottom)) {
        return false;
    }
    const auto icon = reinterpret_cast<HICON>(GetClassLongPtrW(app.window, GCLP_HICON));
    PaintPage(canvas, app.screens, icon);
    // Walks the direct children only; controls nested deeper are drawn by their parent through
    // PRF_CHILDREN.
    for (HWND child = GetWindow(app.window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) {
            continue;
        }
        RECT at{};
        GetWindowRect(child, &at);
        // GetWindowRect answers in screen coordinates; both corners are converted to the client
        // area, which the canvas matches pixel for pixel.
        MapWindowPoints(nullptr, app.window, reinterpret_cast<POINT*>(&at), 2);
        // A secret shown in its field (the password's eye is on) is drawn masked: the picture is a
        // file that outlives the window.
        const bool unmask =
            IsSecretInputField(GetDlgCtrlID(child)) && SendMessageW(child, EM_GETPASSWORDCHAR, 0, 0) == 0;
        // A password character of 0 means the field shows plain text. Fields already masked are
        // left alone, so only those changed here are set back below.
        if (unmask) {
            SendMessageW(child, EM_SETPASSWORDCHAR, kPictureMask, 0);
        }
        POINT old{};
        // A control prints itself from its own 0,0. Moving the origin puts it in place: for a
        // child at 40,120 its first pixel lands on canvas pixel 40,120. The old origin is restored
        // before the next child.
        SetViewportOrgEx(canvas.dc, at.left, at.top, &old);
        SendMessageW(child, WM_PRINT, reinterpret_cast<WPARAM>(canvas.dc),
                     PRF_CLIENT | PRF_NONCLIENT | PRF_ERASEBKGND | PRF_CHILDREN);
        SetViewportOrgEx(canvas.dc, old.x, old.y, nullptr);
        // Undone before the function returns, so the field in the real window shows its text
        // again; an early return added between the two steps would leave it masked.
        if (unmask) {
            SendMessageW(child, EM_SETPASSWORDCHAR, 0, 0);
        }
    }
    // GDI may still hold drawing calls in its batch; they must be carried out before the pixels
    // are read directly from memory.
    GdiFlush();
    // Four bytes a pixel need no row padding. A 200 by 100 canvas gives 80000 bytes, after headers
    // of 14 + 40 = 54, so a file of 80054. The cast comes first so that the product is computed in
    // std::size_t.
    const std::size_t bytes = static_cast<std::size_t>(canvas.width) * canvas.height * 4;
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    file.bfType = 0x4d42;  // "BM"
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = static_cast<DWORD>(file.bfOffBits + bytes);
    info.biSize = sizeof(info);
    info.biWidth = canvas.width;
    info.biHeight = -canvas.height;  // top-down
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    // The string serves as a byte buffer: each part is added with its length, so zero bytes do not
    // cut it short.
    std::string picture(reinterpret_cast<const char*>(&file), sizeof(file));
    picture.append(reinterpret_cast<const char*>(&info), sizeof(info));
    picture.append(reinterpret_cast<const char*>(canvas.pixels), bytes);
    return WriteFileAtomically(path, picture);
}

}  // namespace

// Needs the window to exist, since the timer belongs to it. The direct call gives a reader a first
// report without waiting 50 ms for the first tick.
void StartViewReport(App& app) {
    if (!app.viewReport.empty() && app.window != nullptr) {
        SetTimer(app.window, kViewReportTimer, 50, nullptr);
        WriteViewReport(app);
    }
}

void WriteViewReport(App& app) {
    if (app.viewReport.empty()) {
        return;
    }
    // A picture asked for: "<report>.picture-wanted" exists; it is answered with "<report>.bmp".
    const std::wstring wanted = app.viewReport + L".picture-wanted";
    // The request is deleted only after the picture was written, so its disappearance tells the
    // requester that the bitmap is ready. After a failure it stays, and the next call tries again.
    if (GetFileAttributesW(wanted.c_str()) != INVALID_FILE_ATTRIBUTES &&
        WriteWindowPicture(app, app.viewReport + L".bmp")) {
        SafeDeleteFile(wanted);
    }
    // The regions are the last painted frame's: the window paints before its timers tick.
    const WidgetFrame& frame = CurrentWidgetFrame();
    std::string text = DescribeView(app.screens, frame.regions.Regions(), frame.fieldRects, app.pressCount,
                                    app.busy.load(), app.trayIconShown);
    // The text is remembered only once the write succeeded, so a failed write is repeated at the
    // next call even if the view has not changed.
    if (text != app.viewReportShown && WriteFileAtomically(app.viewReport, text)) {
        app.viewReportShown = std::move(text);
    }
}

}  // namespace nv
