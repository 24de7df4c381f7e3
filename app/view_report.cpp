/*
 * Turns a screen model, the pressable regions and the text-field rectangles into one JSON object
 * and returns it as text. Small converters make the leaf values, and DescribeView fills each
 * nested array before moving it into the object. Nothing is kept between calls and no window is
 * touched, so the result depends on the arguments alone.
 */
#include "app/view_report.h"

#include "foundation/json.h"
#include "foundation/text.h"

namespace nv {

namespace {

// The value passes through a double, which is exact for whole numbers up to 2^53 and so for every
// 32-bit id and coordinate.
Json Number(std::int64_t value) {
    return Json::FromNumber(static_cast<double>(value));
}

Json Text(const std::wstring& text) {
    return Json::FromText(WideToUtf8(text));
}

// Gives edges, not a width and height: with left 10 and right 110, a reader finds the middle to
// press at (10 + 110) / 2 = 60.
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

std::string DescribeView(const ScreenModel& model, const std::vector<HitRegion>& regions,
                         const std::map<std::int32_t, DeviceRect>& fields, std::int64_t presses,
                         bool working) {
    Json view = Json::MakeObject();
    view.Set("presses", Number(presses));
    view.Set("working", Json::FromBool(working));
    // Enumerations go out as their integer values, so reordering the enumerators changes what a
    // reader of the report sees.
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
    view.Set("dialogText", Text(model.dialogText));
    view.Set("dialogError", Text(model.dialogError));
    view.Set("dialogBusy", Json::FromBool(model.dialogBusy));
    view.Set("selectedRow", Number(model.selectedRow));
    Json rows = Json::MakeArray();
    for (const RowView& row : model.rows) {
        Json entry = Json::MakeObject();
        entry.Set("name", Text(row.name));
        entry.Set("installed", Text(row.installedVersion));
        entry.Set("available", Text(row.availableVersion));
        entry.Set("state", Text(row.stateText));
        entry.Set("action", Text(row.actionText));
        entry.Set("canPrimary", Json::FromBool(row.canPrimary));
        rows.Push(std::move(entry));
    }
    view.Set("rows", std::move(rows));
    Json pressable = Json::MakeArray();
    for (const HitRegion& region : regions) {
        pressable.Push(Rect(region.id, region.rect));
    }
    view.Set("regions", std::move(pressable));
    Json textFields = Json::MakeArray();
    // A std::map walks in ascending key order, so the fields come out sorted by id, while the
    // regions keep their vector's order.
    for (const auto& [id, rect] : fields) {
        textFields.Push(Rect(id, rect));
    }
    view.Set("fields", std::move(textFields));
    return view.Dump();
}

}  // namespace nv
