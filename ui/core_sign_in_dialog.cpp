/*
 * Turns the model's sign-in phase into the texts, bar and buttons of the card, without drawing or
 * keeping anything. The painter and the tests both read the returned CoreSignInCard, so the
 * wording and the button positions are decided here alone.
 */
#include "ui/core_sign_in_dialog.h"

#include <algorithm>
#include <string_view>

#include "ui/press_ids.h"

namespace nv::screens {

namespace {

constexpr std::wstring_view kWaiting = L"Waiting for the core to connect to Norvale... {n} s";

}  // namespace

CoreSignInCard CoreSignInCardFor(const ScreenModel& model) {
    CoreSignInCard card;
    card.title = model.coreSignOut ? L"Sign the core out" : L"Sign the core in";
    // Appends at buttonCount, so buttons stay in the order added; the array holds two, and no
    // phase adds more. The x values put the last button's right edge at 712: 602 + 110, or 582 +
    // 130 for the wider label.
    auto add = [&card](std::int32_t id, const wchar_t* text, bool primary, double x, double width) {
        card.buttons[card.buttonCount++] = {id, text, primary, x, width};
    };
    switch (model.coreSignInPhase) {
        case 0:
            card.text = model.coreSignOut ? L"Asking Norvale to sign the core out..."
                                          : L"Asking Norvale to sign the core in...";
            card.bar = true;
            add(PressId::DialogSecond, L"Close", false, 602, 110);
            break;
        case 1: {
            std::wstring text(kWaiting);
            const std::size_t at = text.find(L"{n}");
            // Replaces the three characters of {n} with the seconds, so 15 gives "... 15 s".
            if (text.size() > 2 && at != std::wstring::npos)
                text.replace(at, 3, std::to_wstring(model.coreSignInSeconds));
            card.text = std::move(text);
            card.waiting = true;
            card.note =
                L"The core connects to Norvale once it runs. The installer asks again every few seconds, for "
                L"up "
                L"to a minute.";
            card.bar = true;
            const double limit =
                model.coreSignInLimit < 1 ? 60.0 : static_cast<double>(model.coreSignInLimit);
            // A limit below 1 counts as 60, which also avoids dividing by zero. 15 s of 60 gives
            // 0.25, and 75 s is clamped to 1.
            card.barFraction = std::clamp(static_cast<double>(model.coreSignInSeconds) / limit, 0.0, 1.0);
            add(PressId::DialogSecond, L"Stop waiting", false, 582, 130);
            break;
        }
        case 2:
            card.text = model.coreSignInText;
            add(PressId::DialogSecond, L"Close", false, 492, 100);
            add(PressId::DialogPrimary, L"Sign in", true, 602, 110);
            break;
        case 3:
            card.text = model.coreSignInText;
            card.titleIsError = !model.coreSignInOk;
            add(PressId::DialogPrimary, L"OK", true, 602, 110);
            break;
        // An unknown phase leaves a card with its title only: no text, bar or buttons.
        default:
            break;
    }
    return card;
}

}  // namespace nv::screens
