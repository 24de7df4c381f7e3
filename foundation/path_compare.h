#pragma once
// Path texts as the safe file layer compares and splits them. Windows answers a handle's final
// path in its own spelling; these rules turn both sides into one form so that a link on the way
// shows up as a difference and nothing else does.

#include <optional>
#include <string>

namespace nv {

// The compare form: no "\\?\" prefix ("\\?\UNC\" becomes "\\"), no trailing backslashes beyond the
// third character, the letters A to Z lower-cased and every other character left as it is.
std::wstring NormalizeFinalPath(const std::wstring& path);

// A final path as Windows gives it, with "\\?\" removed and "\\?\UNC\" turned into "\\"; case and
// trailing backslashes are kept.
std::wstring StripLongPathPrefix(const std::wstring& path);

// The parent of a path: the text before the last backslash ('/' does not separate); a drive of two
// characters ("C:") becomes its root ("C:\"). None for a path without a backslash or whose only
// last backslash is its first character.
std::optional<std::wstring> ParentOfPath(const std::wstring& path);

// True when the text before the last backslash is a drive ("C:", "\\?\C:"): such a parent is
// neither made nor checked when folders are made.
bool ParentIsDrive(const std::wstring& path);

// The last component of a path (the text after its last backslash); empty when there is none.
std::wstring LeafOfPath(const std::wstring& path);

// True when the text holds a NUL character or is empty: such a path is never handed to the system.
bool IsUnusablePath(const std::wstring& path);

}  // namespace nv
