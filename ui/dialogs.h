// The dialogs painted over a screen: the dialog host dims the page and catches every click outside
// the card; six dialogs share one generic card, whose texts and buttons are chosen here from the
// screens model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui/screen_model.h"

namespace nv::screens {

// What the generic card of a dialog shows.
struct GenericDialog {
    std::wstring title;
    std::wstring text;
    std::wstring link;           // empty: no link line
    bool linkPressable = false;  // a link (press id 19) rather than an address shown to be copied
    std::wstring primary;        // press id 17, at the right
    std::int32_t primaryStyle = 1;
    std::wstring second;  // press id 18
};

// The generic card's content for dialogs 1, 2, 3, 4, 10 and 11; none for every other dialog.
std::optional<GenericDialog> GenericDialogFor(const ScreenModel& model);

// The administrator-step page's note line for the dialog it hosts.
std::wstring AdminStepNote(Dialog dialog);

}  // namespace nv::screens
