// The activation password dialog: the card through which the user gives the core its activation
// password, to choose one, to unlock a locked core, to change it, or to move the core's keys into
// this computer's TPM chip. The same card serves this computer's core and a Linux server's (named
// in ScreenModel::activationServer). The passwords never enter the screens model: the fields are
// secret text fields whose text lives only in their EDIT controls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/canvas.h"
#include "ui/screen_model.h"

namespace nv::screens {

struct ActivationField {
    std::int32_t id = 0;  // the secret text field: 27, 28 or 29
    std::wstring label;
};

// What the card shows in a mode (values outside the four modes read as Choose).
struct ActivationTexts {
    std::wstring title;
    std::wstring text;  // with the server's prefix when there is a server
    std::vector<ActivationField> fields;
    bool ruleLine = false;  // "At least 16 characters." under the fields
    std::wstring primary;   // press id 17; the second button is always "Cancel" (18)
    std::wstring busyLine;
};

ActivationTexts ActivationTextsFor(ActivationMode mode, const std::wstring& server);

inline constexpr wchar_t kActivationRuleLine[] = L"At least 16 characters.";

// The card's height from the measured text (h), rule line (r) and error (e) heights.
double ActivationCardHeight(const ActivationTexts& texts, double h, double r, bool hasError, double e);

// Paints the card for ScreenModel::activationMode over the dimmed page (the dialog host calls it).
// Windows build only.
void PaintActivationDialog(Canvas& canvas, const ScreenModel& model);

}  // namespace nv::screens
