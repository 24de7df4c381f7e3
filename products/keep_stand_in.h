// Stand-in for the kept installer's paths until they land on main.
#pragma once

#include <functional>
#include <string>

#include "foundation/locations.h"

namespace nv {

// GetKeptPaths fills these paths from a Locations, and ReadKeptVersion reads through exe and
// versionFile. A link path stays empty when its folder is empty, so check it before use.
struct KeptPaths {
    std::wstring exe;
    std::wstring versionFile;
    std::wstring startMenuLink;
    std::wstring desktopLink;
};

using RunValueSetter = std::function<bool(const std::wstring& text)>;

KeptPaths GetKeptPaths(const Locations& locations);
std::wstring NormalizeFullPath(const std::wstring& path);
bool IsSamePath(const std::wstring& a, const std::wstring& b);
std::wstring ParentFolder(const std::wstring& path);
std::wstring LastPathPart(const std::wstring& path);
std::string ReadKeptVersion(const KeptPaths& paths);
// An empty text deletes the value instead of storing an empty one.
bool SetRunValue(const std::wstring& text);
std::wstring UninstallKeyPath();

}  // namespace nv
