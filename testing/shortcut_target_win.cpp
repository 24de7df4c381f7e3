/*
 * Opens a shell link through COM, loads the file and asks it for its path; a failure at any step
 * leaves the result empty.
 */
#include "testing/shortcut_target.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

namespace nv::test {

std::wstring ShortcutTarget(const std::wstring& link) {
    std::wstring target;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* shell = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&shell)))) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            wchar_t buffer[MAX_PATH] = {};
            // SLGP_RAWPATH returns the path as stored, with environment variables unexpanded.
            if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
                SUCCEEDED(shell->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH))) {
                target = buffer;
            }
            file->Release();
        }
        shell->Release();
    }
    // S_FALSE, for a thread already initialized, also needs its CoUninitialize; a failed call must
    // not get one.
    if (SUCCEEDED(com))
        CoUninitialize();
    return target;
}

}  // namespace nv::test
