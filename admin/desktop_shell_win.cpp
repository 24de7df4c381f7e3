/*
 * Checks that the desktop shell is a non-elevated process of this account, and hands a program to
 * that shell to open. The check compares the token of the process behind the shell window with
 * this process's own. The launch walks from the list of shell windows to the desktop's view and on
 * to its automation object, whose ShellExecute does the work. The two entry points share no state
 * and neither calls the other, so a caller that needs the check makes it first. A failed step
 * comes back as false, without a reason.
 */
#include "admin/desktop_shell_win.h"

#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include <vector>

#include "admin/asking_account.h"

namespace nv {

namespace {

bool IsElevatedToken(HANDLE token) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    // A token whose elevation cannot be read counts as elevated: nothing is asked of its process.
    return !GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) ||
           elevation.TokenIsElevated != 0;
}

// Takes the pointer by reference to leave it null, and skips a null one, so DesktopDispatch can
// release every step's pointer however far its chain got.
template <class T>
void ReleaseCom(T*& object) {
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

// A variant holding a new string, or an empty variant for an empty text.
VARIANT TextVariant(const std::wstring& text) {
    // The caller owns the string inside and frees it with VariantClear.
    VARIANT v;
    VariantInit(&v);
    if (!text.empty()) {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text.c_str());
        if (v.bstrVal == nullptr)
            v.vt = VT_EMPTY;
    }
    return v;
}

// The shell's own IShellDispatch2, reached through the desktop's folder view.
IShellDispatch2* DesktopDispatch(IShellWindows* windows) {
    VARIANT location;
    VariantInit(&location);
    location.vt = VT_I4;
    location.lVal = CSIDL_DESKTOP;
    VARIANT root;
    VariantInit(&root);
    long handle = 0;
    IDispatch* desktop = nullptr;
    IServiceProvider* services = nullptr;
    IShellBrowser* browser = nullptr;
    IShellView* view = nullptr;
    IDispatch* background = nullptr;
    IShellFolderViewDual* folderView = nullptr;
    IDispatch* application = nullptr;
    IShellDispatch2* dispatch = nullptr;
    // Each call needs the pointer the one before it filled, and && stops at the first failure.
    // FindWindowSW is compared with S_OK because SUCCEEDED would also accept S_FALSE, its answer
    // when no window was found.
    if (windows->FindWindowSW(&location, &root, SWC_DESKTOP, &handle, SWFO_NEEDDISPATCH, &desktop) == S_OK &&
        desktop != nullptr &&
        SUCCEEDED(desktop->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&services))) &&
        SUCCEEDED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                         reinterpret_cast<void**>(&browser))) &&
        SUCCEEDED(browser->QueryActiveShellView(&view)) &&
        SUCCEEDED(
            view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(&background))) &&
        SUCCEEDED(
            background->QueryInterface(IID_IShellFolderViewDual, reinterpret_cast<void**>(&folderView))) &&
        SUCCEEDED(folderView->get_Application(&application)) && application != nullptr) {
        // On failure dispatch stays null, which is what the caller tests for.
        application->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(&dispatch));
    }
    // The intermediate references end here on success and failure alike; the one in dispatch
    // passes to the caller.
    ReleaseCom(application);
    ReleaseCom(folderView);
    ReleaseCom(background);
    ReleaseCom(view);
    ReleaseCom(browser);
    ReleaseCom(services);
    ReleaseCom(desktop);
    return dispatch;
}

}  // namespace

bool DesktopShellRunsAsThisUser() {
    HWND shell = GetShellWindow();
    if (shell == nullptr)
        return false;
    DWORD processId = 0;
    GetWindowThreadProcessId(shell, &processId);
    if (processId == 0)
        return false;
    // The limited query right is enough to open the process's token for reading.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr)
        return false;
    HANDLE shellToken = nullptr;
    HANDLE ownToken = nullptr;
    bool answer = false;
    if (OpenProcessToken(process, TOKEN_QUERY, &shellToken) &&
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &ownToken)) {
        const std::vector<unsigned char> shellUser = TokenUserSid(shellToken);
        // Two empty SIDs would compare equal, so an empty one is ruled out before the comparison.
        answer = !IsElevatedToken(shellToken) && !shellUser.empty() && shellUser == TokenUserSid(ownToken);
    }
    if (ownToken != nullptr)
        CloseHandle(ownToken);
    if (shellToken != nullptr)
        CloseHandle(shellToken);
    CloseHandle(process);
    return answer;
}

bool RunThroughDesktopShell(const std::wstring& program, const std::wstring& arguments,
                            const std::wstring& folder) {
    // An apartment set up earlier in the other mode makes this fail, yet COM is usable then; so
    // the code goes on, and only a successful call, S_FALSE included, is balanced by
    // CoUninitialize.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool ran = false;
    IShellWindows* windows = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                   reinterpret_cast<void**>(&windows)))) {
        IShellDispatch2* dispatch = DesktopDispatch(windows);
        if (dispatch != nullptr) {
            BSTR file = SysAllocString(program.c_str());
            if (file != nullptr) {
                VARIANT args = TextVariant(arguments);
                VARIANT dir = TextVariant(folder);
                // Left empty, the operation means the default verb for the file.
                VARIANT operation;
                VariantInit(&operation);
                VARIANT show;
                VariantInit(&show);
                show.vt = VT_I4;
                show.lVal = SW_SHOWNORMAL;
                ran = SUCCEEDED(dispatch->ShellExecute(file, args, dir, operation, show));
                VariantClear(&dir);
                VariantClear(&args);
                SysFreeString(file);
            }
            dispatch->Release();
        }
        // The interfaces must be released before CoUninitialize may close the apartment they
        // belong to.
        windows->Release();
    }
    if (SUCCEEDED(init))
        CoUninitialize();
    return ran;
}

}  // namespace nv
