#pragma once
// Everything this program starts while it runs as administrator gets an environment built afresh
// instead of the inherited one: Windows' own system environment without variables that change how
// runtimes load code, a PATH of folders inside the Windows folder only, and the user's folder,
// temporary folder and name variables taken from the process's own account.

#include <string>
#include <vector>

namespace nv {

struct StartEnvironment {
    // NAME=value entries, each ending in NUL, then one more NUL; empty: the child inherits.
    std::vector<wchar_t> block;
    std::string error;    // why the block could not be built
    bool failed = false;  // a block was needed (running as administrator) but could not be built
};

// The cleaned environment in strict mode (as administrator), else none (the child inherits).
StartEnvironment MakeStartEnvironment();
// The administrator environment; empty with `error` set on failure.
std::vector<wchar_t> BuildAdminEnvironment(std::string& error);

// The pure steps, given the system environment block (entries each ending in NUL, a final NUL).
std::vector<wchar_t> BuildEnvironmentBlock(const wchar_t* systemBlock, const std::wstring& windowsFolder,
                                           const std::wstring& profile, const std::wstring& roaming,
                                           const std::wstring& local, const std::wstring& accountName,
                                           const std::wstring& accountDomain,
                                           const std::vector<std::wstring>& passThrough);
std::wstring SanitizeSystemPath(const std::wstring& path, const std::wstring& windowsFolder);
std::wstring TrimPathEntry(const std::wstring& entry);
bool IsDeniedVariable(const std::wstring& name);
const std::vector<std::wstring>& DeniedVariablePatterns();

}  // namespace nv
