// Names from outside (zip entries, a product's exe and icon) are joined to an
// install folder later. This is the one rule that decides whether such a name
// may be used at all, and turns it into a relative path that cannot leave the
// folder it is joined to.
#pragma once

#include <string>
#include <string_view>

namespace nv {

// True when `name` (UTF-8) is accepted; `relative` (when given) then receives
// its components joined with '\'. On refusal `relative` is left untouched.
bool SafeRelativePath(std::string_view name, std::wstring* relative = nullptr);

}  // namespace nv
