/*
 * Creates a shell link object, fills it in and saves it as a shortcut file. Strict mode chooses
 * the way out: the link is serialised to memory and written by WriteFileAtomically, while
 * otherwise the shell writes the file itself. COM is started and ended within the one call, and
 * every interface taken in between is released before it ends.
 */
#include "foundation/shortcut.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include <cstring>

#include "foundation/safe_file.h"

namespace nv {
namespace {

// Releases a COM interface on every path.
template <typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p != nullptr)
            p->Release();
    }
    // Gives the address of the raw pointer for COM out-parameters. It does not release a pointer
    // already held, so use it only while empty.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
};

// Saves the link into memory and writes those bytes with the atomic, link-refusing write.
bool SaveThroughStream(IShellLinkW* link, const std::wstring& linkPath) {
    ComPtr<IPersistStream> persist;
    if (FAILED(link->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist))))
        return false;
    ComPtr<IStream> stream;
    // TRUE ties the memory to the stream: releasing the stream frees it, so it must not be freed
    // here.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
        return false;
    if (FAILED(persist->Save(stream.p, TRUE)))
        return false;
    ULARGE_INTEGER position{};
    LARGE_INTEGER zero{};
    // Moving by zero from the current position reports where Save stopped, which is the link's
    // length. The memory block's own size can be larger, so it is not used as the length.
    if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &position)))
        return false;
    HGLOBAL memory = nullptr;
    if (FAILED(GetHGlobalFromStream(stream.p, &memory)))
        return false;
    const void* data = GlobalLock(memory);
    if (data == nullptr)
        return false;
    // Copied while the memory is locked; the pointer must not be used after the unlock.
    std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(position.QuadPart));
    GlobalUnlock(memory);
    return WriteFileAtomically(linkPath, bytes);
}

}  // namespace

bool WriteShortcut(const std::wstring& linkPath, const std::wstring& target,
                   const std::wstring& workingFolder, const std::wstring& iconPath,
                   const std::wstring& description) {
    // Fails when the thread already runs COM in another mode. COM is usable then, so the work goes
    // on, and only a successful call is balanced at the end.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool written = false;
    {
        // The inner scope releases the link before CoUninitialize runs; releasing it afterwards
        // could call into an unloaded library.
        ComPtr<IShellLinkW> link;
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       reinterpret_cast<void**>(&link)))) {
            link->SetPath(target.c_str());
            link->SetWorkingDirectory(workingFolder.c_str());
            link->SetDescription(description.c_str());
            if (!iconPath.empty())
                link->SetIconLocation(iconPath.c_str(), 0);
            if (IsStrictMode()) {
                written = SaveThroughStream(link.p, linkPath);
            } else {
                ComPtr<IPersistFile> file;
                if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
                    written = SUCCEEDED(file->Save(linkPath.c_str(), TRUE));
                }
            }
        }
    }
    // S_FALSE (already initialised on this thread) must be balanced too.
    if (SUCCEEDED(init))
        CoUninitialize();
    return written;
}

}  // namespace nv
