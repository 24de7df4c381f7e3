/*
 * Splits and normalises Windows paths purely as text, without asking the system whether they
 * exist.
 */
#include "foundation/path_compare.h"

namespace nv {

std::wstring StripLongPathPrefix(const std::wstring& path) {
    static const std::wstring kUnc = L"\\\\?\\UNC\\";
    static const std::wstring kLong = L"\\\\?\\";
    // The UNC prefix must be tried first because it begins with the shorter one; otherwise
    // "\\?\UNC\Srv\Sh" would become "UNC\Srv\Sh".
    if (path.compare(0, kUnc.size(), kUnc) == 0)
        return L"\\\\" + path.substr(kUnc.size());
    if (path.compare(0, kLong.size(), kLong) == 0)
        return path.substr(kLong.size());
    return path;
}

std::wstring NormalizeFinalPath(const std::wstring& path) {
    std::wstring out = StripLongPathPrefix(path);
    // Stopping at three characters keeps "C:\" whole, since "C:" alone means the drive's current
    // folder.
    while (out.size() > 3 && out.back() == L'\\')
        out.pop_back();
    for (wchar_t& c : out) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return out;
}

std::optional<std::wstring> ParentOfPath(const std::wstring& path) {
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos || slash == 0)
        return std::nullopt;
    std::wstring parent = path.substr(0, slash);
    // For "C:\a" the cut leaves "C:", so the backslash is put back to name the root.
    if (parent.size() == 2 && parent[1] == L':')
        parent += L'\\';
    return parent;
}

bool ParentIsDrive(const std::wstring& path) {
    const std::size_t slash = path.rfind(L'\\');
    // Requiring slash > 0 keeps the index slash - 1 inside the text.
    return slash != std::wstring::npos && slash > 0 && path[slash - 1] == L':';
}

std::wstring LeafOfPath(const std::wstring& path) {
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos)
        return {};
    return path.substr(slash + 1);
}

bool IsUnusablePath(const std::wstring& path) {
    return path.empty() || path.find(L'\0') != std::wstring::npos;
}

}  // namespace nv
