// Text input: after each paint the window puts a real EDIT control over every text field the
// frame drew (its rectangle recorded by Canvas::DrawTextField), copies the model's texts in, and
// shows a control only while it is focused or holds text; frames and placeholders stay painted.
// Secret fields (the account password, activation and ssh passwords) never pass through the
// model: the application reads them from their controls and has them scrubbed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/text.h"

namespace nv {

// The whole text of an EDIT control.
std::wstring ReadEditText(HWND edit);

// The EDIT of a field id, made on first use for the current window.
HWND GetFieldEdit(std::int32_t id);

// Places, fills, shows and hides the EDITs for the frame just painted. When the model's focus is
// a toggle, the keyboard goes to the window itself (so that Space reaches it).
void SyncFieldEdits();

// What Tab can stop at in the frame just painted: its text fields and its Tab toggles.
std::vector<std::int32_t> DrawnTabStops();

// Copies a secret field's text (at most 256 characters) into a buffer of 257 units and returns
// the number of characters; 0 with an empty string for any other id, a field never drawn or a
// missing buffer. The caller wipes the buffer.
std::int32_t ReadSecretField(std::int32_t id, wchar_t* buffer);

// A secret field's text as a secret, with every copy on the way wiped.
SecretText ReadSecretText(std::int32_t id);

// Overwrites and empties every secret field, empties their undo buffers and makes them writable.
void ScrubSecretFields();

// Forgets the controls of an earlier window (a new window makes its own).
void ForgetFieldEdits();

// Gives every EDIT control the font (the window's field font after a change of scale).
void SetFieldEditsFont(HFONT font);

// Set while the program itself changes the EDITs' texts: their change notices are not copied back.
bool SyncingFieldEdits();

inline constexpr std::int32_t kSecretFieldLimit = 256;

}  // namespace nv
