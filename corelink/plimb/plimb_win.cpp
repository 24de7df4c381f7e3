/*
 * Creates, opens and closes the named sections and events that processes share. A mode number
 * becomes SDDL text, then a Windows descriptor, which is handed to the call that makes the object.
 * Making a region runs under a named mutex, while opening an existing one takes no lock and relies
 * on the order in which the header is written. Functions that fill a region or signal close what
 * it held before, so one holder can be used again.
 */
#include "corelink/plimb/plimb_win.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <atomic>
#include <cstring>

#include "foundation/random.h"

namespace nv {
namespace {

bool StringOfSid(PSID sid, std::wstring& out) {
    wchar_t* text = nullptr;
    // Windows allocates the text with LocalAlloc, so it is copied and then freed with LocalFree.
    // On failure out keeps its old value.
    if (!ConvertSidToStringSidW(sid, &text))
        return false;
    out = text;
    LocalFree(text);
    return true;
}

// Closes a handle when it goes out of scope.
struct HandleCloser {
    HANDLE handle = nullptr;
    ~HandleCloser() {
        // Null marks a handle that was not obtained, which is how the calls used with this holder
        // report failure.
        if (handle != nullptr)
            CloseHandle(handle);
    }
};

}  // namespace

std::string PlimbErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    // With the allocate flag Windows makes the buffer itself and stores its address through the
    // cast pointer. Ignoring inserts matters because no arguments are passed for placeholders such
    // as %1.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message;
    if (n > 0 && buffer != nullptr)
        message.assign(buffer, n);
    if (buffer != nullptr)
        LocalFree(buffer);
    // System messages usually end in a full stop and a line break, which would split a longer
    // sentence. On an English system code 5 gives "Access is denied.\r\n", which ends up as
    // "Access is denied (5)".
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    const std::string suffix = " (" + std::to_string(static_cast<unsigned long>(code)) + ")";
    if (message.empty())
        return "Windows error" + suffix;
    return PlimbUtf8(message) + suffix;
}

std::string PlimbUtf8(std::wstring_view text) {
    if (text.empty())
        return "";
    // The first call only measures and the second writes. As the length is passed explicitly, no
    // terminating null is counted: a single "é" gives n = 2.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0)
        return "";
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

PlimbResult ProcessUserSid(std::wstring& sid) {
    HandleCloser token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.handle)) {
        token.handle = nullptr;
        return PlimbResult::Fail("The process token cannot be read: " + PlimbErrorText(GetLastError()));
    }
    DWORD size = 0;
    // This call is meant to fail: with no buffer it only reports the size needed. A size still at
    // zero afterwards means that the query itself failed.
    GetTokenInformation(token.handle, TokenUser, nullptr, 0, &size);
    std::string buffer(size > 0 ? size : 1, '\0');
    if (size == 0 || !GetTokenInformation(token.handle, TokenUser, buffer.data(), size, &size))
        return PlimbResult::Fail("The process's user cannot be read: " + PlimbErrorText(GetLastError()));
    // The SID pointer inside TOKEN_USER points into this same buffer, so the buffer must live
    // until the SID has been converted.
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    if (!StringOfSid(user->User.Sid, sid))
        return PlimbResult::Fail("The process's user cannot be written as a SID: " +
                                 PlimbErrorText(GetLastError()));
    return PlimbResult::Ok();
}

std::wstring CoreServiceSid() {
    const std::wstring account = L"NT SERVICE\\" + std::wstring(kCoreServiceName);
    // A SID has at most 15 sub-authorities of 4 bytes after 8 bytes of fixed fields: 8 + 15 * 4 =
    // 68.
    std::array<BYTE, 68> sid{};
    DWORD sidSize = static_cast<DWORD>(sid.size());
    std::array<wchar_t, 256> domain{};
    DWORD domainSize = static_cast<DWORD>(domain.size());
    SID_NAME_USE use;
    std::wstring text;
    // The domain is not used, but the lookup needs room for it. A failed lookup or a failed
    // conversion both lead to the local system account below, so the caller always gets a SID.
    if (LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sidSize, domain.data(), &domainSize,
                           &use) &&
        StringOfSid(sid.data(), text)) {
        return text;
    }
    return std::wstring(kLocalSystemSid);
}

PlimbResult SecurityDescriptorText(int mode, std::wstring& sddl) {
    sddl.clear();
    std::wstring user;
    // Both modes read the token, so a failure to read it fails either of them and leaves sddl
    // empty.
    if (mode == static_cast<int>(PlimbSecurity::User) || mode == static_cast<int>(PlimbSecurity::AdminUser)) {
        const PlimbResult had = ProcessUserSid(user);
        if (!had.ok)
            return had;
    }
    // The account lookup is made for modes 2 and 3 alone. The conditional yields a temporary
    // string that lives until the call returns, so the view of it stays valid.
    sddl = SecuritySddl(mode, user, mode >= 2 && mode <= 3 ? CoreServiceSid() : L"");
    return PlimbResult::Ok();
}

PlimbSecurityAttributes::~PlimbSecurityAttributes() {
    if (descriptor_ != nullptr)
        LocalFree(descriptor_);
}

PlimbResult PlimbSecurityAttributes::FromSddl(const std::wstring& sddl) {
    // A holder may be filled more than once. The old descriptor goes first, so a pointer taken
    // from Get() earlier must no longer be used.
    if (descriptor_ != nullptr) {
        LocalFree(descriptor_);
        descriptor_ = nullptr;
    }
    // No text is a success without a descriptor: Get() then returns null and Windows applies its
    // default security to the object.
    if (sddl.empty())
        return PlimbResult::Ok();
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                              nullptr)) {
        descriptor_ = nullptr;
        return PlimbResult::Fail("The security descriptor " + PlimbUtf8(sddl) +
                                 " was refused: " + PlimbErrorText(GetLastError()));
    }
    // The attributes only point at the descriptor, so this holder must outlive each create call
    // that is given Get().
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
    return PlimbResult::Ok();
}

PlimbResult MakeSecurityAttributes(int mode, PlimbSecurityAttributes& attributes) {
    std::wstring sddl;
    const PlimbResult text = SecurityDescriptorText(mode, sddl);
    if (!text.ok)
        return text;
    return attributes.FromSddl(sddl);
}

PlimbResult ReadObjectOwner(HANDLE handle, std::wstring& ownerSid) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The owner pointer refers to memory inside the returned descriptor, so the SID is converted
    // before the descriptor is freed.
    const DWORD status = GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                         nullptr, nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS)
        return PlimbResult::Fail("The owner cannot be read: " + PlimbErrorText(status));
    const bool written = owner != nullptr && StringOfSid(owner, ownerSid);
    LocalFree(descriptor);
    if (!written)
        return PlimbResult::Fail("The owner cannot be written as a SID.");
    return PlimbResult::Ok();
}

void PlimbRegion::Close() {
    // This drops only this process's view and handle. The section itself lasts as long as another
    // process still holds one.
    if (view != nullptr)
        UnmapViewOfFile(view);
    if (section != nullptr)
        CloseHandle(section);
    section = nullptr;
    view = nullptr;
    payloadSize = 0;
    viewSize = 0;
    created = false;
}

PlimbResult PlimbRegion::MapView(bool writable) {
    // A length of zero maps the whole section, so the size need not be known beforehand.
    void* mapped = MapViewOfFile(section, FILE_MAP_READ | (writable ? FILE_MAP_WRITE : 0), 0, 0, 0);
    if (mapped == nullptr)
        return PlimbResult::Fail("The shared region cannot be mapped: " + PlimbErrorText(GetLastError()));
    view = static_cast<std::uint8_t*>(mapped);
    MEMORY_BASIC_INFORMATION info{};
    // The size is counted in whole pages and may exceed what was asked for: with 4096-byte pages,
    // a payload of 4096 plus the 64-byte header gives 8192.
    viewSize = VirtualQuery(mapped, &info, sizeof(info)) != 0 ? info.RegionSize : 0;
    return PlimbResult::Ok();
}

PlimbResult PlimbRegion::CheckHeader(std::int64_t requested) {
    std::int64_t stored = 0;
    // The payload size is taken from the stored header, not from the request, and is set only once
    // the header has passed.
    const std::string problem = CheckRegionHeader(view, viewSize, requested, stored);
    if (!problem.empty())
        return PlimbResult::Fail(problem);
    payloadSize = stored;
    return PlimbResult::Ok();
}

PlimbResult PlimbRegion::OpenOrCreateSection(std::wstring_view prefix, std::wstring_view name,
                                             std::int64_t payload, SECURITY_ATTRIBUTES* attributes,
                                             bool mustCreate) {
    // Opening is tried before creating. The caller holds the region's mutex, and also closes the
    // region on failure, since the early returns below leave the handle or view in place.
    const std::wstring kernelName = SectionObjectName(prefix, name);
    const std::string shown = PlimbUtf8(kernelName);
    // READ_CONTROL lets ReadObjectOwner query the handle later.
    section = OpenFileMappingW(READ_CONTROL | FILE_MAP_READ | FILE_MAP_WRITE, FALSE, kernelName.c_str());
    if (section == nullptr) {
        const DWORD error = GetLastError();
        // Only a missing section leads on to creation; a refusal such as access denied is reported
        // as it is.
        if (error != ERROR_FILE_NOT_FOUND)
            return PlimbResult::Fail("The shared region " + shown +
                                     " cannot be opened: " + PlimbErrorText(error));
        // Windows takes the size in two 32-bit halves. A payload of 4 GiB plus 64 bytes of header
        // gives high 1 and low 64.
        const std::uint64_t total = static_cast<std::uint64_t>(payload) + kRegionHeaderSize;
        section = CreateFileMappingW(INVALID_HANDLE_VALUE, attributes, PAGE_READWRITE,
                                     static_cast<DWORD>(total >> 32), static_cast<DWORD>(total),
                                     kernelName.c_str());
        if (section == nullptr) {
            const DWORD made = GetLastError();
            if (made == ERROR_ACCESS_DENIED) {
                return PlimbResult::Fail("Windows refused to make the shared region " + shown +
                                         " (access denied): a section in the Global namespace needs "
                                         "SeCreateGlobalPrivilege.");
            }
            return PlimbResult::Fail("The shared region " + shown +
                                     " cannot be made: " + PlimbErrorText(made));
        }
        // Creation also succeeds when the name already exists, returning a handle to the existing
        // section. The last error alone tells the two apart, so it must be read before any other
        // call to Windows.
        created = GetLastError() != ERROR_ALREADY_EXISTS;
    }
    if (mustCreate && !created)
        return PlimbResult::Fail("The shared region " + shown +
                                 " exists already, so it is not this connection's own.");
    const PlimbResult mapped = MapView(true);
    if (!mapped.ok)
        return mapped;
    if (created) {
        // The size goes in first and the magic last, with a release fence between. OpenRegion
        // reads without the mutex and takes a zero magic as not made yet, so writing the magic
        // first could let it see a wrong size.
        std::memcpy(view + 8, &payload, 8);
        std::atomic_thread_fence(std::memory_order_release);
        std::memcpy(view, kRegionMagic, 8);
        payloadSize = payload;
        return PlimbResult::Ok();
    }
    const PlimbResult checked = CheckHeader(payload);
    if (!checked.ok)
        return PlimbResult::Fail("Region " + PlimbUtf8(name) + ": " + checked.error);
    return PlimbResult::Ok();
}

PlimbResult OpenOrCreateRegion(std::wstring_view prefix, std::wstring_view name, std::int64_t payloadSize,
                               int mode, PlimbRegion& region, bool mustCreate) {
    region.Close();
    if (!IsChannelName(name))
        return PlimbResult::Fail("The channel name " + PlimbUtf8(name) + " is not one a channel can have.");
    if (payloadSize <= 0)
        return PlimbResult::Fail("A region needs at least one byte.");
    PlimbSecurityAttributes attributes;
    const PlimbResult secured = MakeSecurityAttributes(mode, attributes);
    if (!secured.ok)
        return secured;
    const std::wstring mutexName = MutexObjectName(prefix, name);
    // The mutex carries the same descriptor as the section, so the mode governs who can take part
    // in creation.
    HandleCloser mutex{CreateMutexW(attributes.Get(), FALSE, mutexName.c_str())};
    if (mutex.handle == nullptr) {
        return PlimbResult::Fail("The mutex of region " + PlimbUtf8(name) +
                                 " cannot be made: " + PlimbErrorText(GetLastError()));
    }
    const DWORD waited = WaitForSingleObject(mutex.handle, 30000);
    // Abandoned means that an earlier holder ended without releasing the mutex. Ownership has
    // still passed to this thread, so work goes on, and an existing section gets its header
    // checked.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        return PlimbResult::Fail("Timed out waiting to open the shared region " + PlimbUtf8(name) + ".");
    const PlimbResult made =
        region.OpenOrCreateSection(prefix, name, payloadSize, attributes.Get(), mustCreate);
    // Closing the handle does not give up ownership, so the release must be explicit and come
    // before the returns below.
    ReleaseMutex(mutex.handle);
    if (!made.ok)
        region.Close();
    return made;
}

PlimbResult OpenRegion(std::wstring_view prefix, std::wstring_view name, std::int64_t payloadSize,
                       bool writable, PlimbRegion& region, bool& found, bool ownerAccess) {
    region.Close();
    found = false;
    if (!IsChannelName(name))
        return PlimbResult::Fail("The channel name " + PlimbUtf8(name) + " is not one a channel can have.");
    const std::wstring kernelName = SectionObjectName(prefix, name);
    const DWORD access = FILE_MAP_READ | (writable ? FILE_MAP_WRITE : 0) | (ownerAccess ? READ_CONTROL : 0);
    // Asking only for the rights needed lets a reader open a section whose access list grants it
    // no writing.
    region.section = OpenFileMappingW(access, FALSE, kernelName.c_str());
    if (region.section == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return PlimbResult::Ok();
        return PlimbResult::Fail("The shared region " + PlimbUtf8(kernelName) +
                                 " cannot be opened: " + PlimbErrorText(error));
    }
    const PlimbResult mapped = region.MapView(writable);
    if (!mapped.ok) {
        region.Close();
        return mapped;
    }
    std::uint64_t magic = 0;
    // New page-file-backed memory starts as zeros, so a zero magic shows that the maker has not
    // finished the header. The acquire fence keeps the size from being read before the magic.
    if (region.viewSize >= 8)
        std::memcpy(&magic, region.view, 8);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (region.viewSize >= 8 && magic == 0) {
        // The half-made region is let go and found stays false, so the caller can simply try again
        // later.
        region.Close();
        return PlimbResult::Ok();
    }
    const PlimbResult checked = region.CheckHeader(payloadSize);
    if (!checked.ok) {
        region.Close();
        return PlimbResult::Fail("Region " + PlimbUtf8(name) + ": " + checked.error);
    }
    found = true;
    return PlimbResult::Ok();
}

void PlimbSignal::Set() {
    // An auto-reset event stays set until one wait consumes it, so a Set that comes just before
    // the reader's Wait is not lost. Several Sets without a wait between them count as one.
    if (event != nullptr)
        SetEvent(event);
}

void PlimbSignal::Wait(std::uint32_t milliseconds) {
    // The result is dropped, so a wake-up and a timeout look alike and the caller must look at its
    // data again. Without an event this returns at once, without sleeping.
    if (event != nullptr)
        WaitForSingleObject(event, milliseconds);
}

void PlimbSignal::Close() {
    if (event != nullptr)
        CloseHandle(event);
    event = nullptr;
    // The header is borrowed from the caller's region, so it is forgotten here, not freed.
    header = nullptr;
}

PlimbResult MakeSignal(std::wstring_view prefix, std::wstring_view name, int mode, std::uint8_t* header,
                       PlimbSignal& signal, bool mustCreate) {
    signal.Close();
    const std::wstring kernelName = SignalObjectName(prefix, name);
    const std::string shown = PlimbUtf8(kernelName);
    PlimbSecurityAttributes attributes;
    const PlimbResult secured = MakeSecurityAttributes(mode, attributes);
    if (!secured.ok)
        return secured;
    // Flags of 0 make the event auto-reset and initially unset. If the name is taken, the existing
    // event is opened and the descriptor given here has no effect on it.
    HANDLE event = CreateEventExW(attributes.Get(), kernelName.c_str(), 0, SYNCHRONIZE | EVENT_MODIFY_STATE);
    if (event == nullptr)
        return PlimbResult::Fail("The signal " + shown +
                                 " cannot be made: " + PlimbErrorText(GetLastError()));
    // The last error is still that of the create call, as nothing has called Windows in between.
    if (mustCreate && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        return PlimbResult::Fail("The signal " + shown + " cannot be made: it exists already.");
    }
    // The signal is filled only after every check has passed, so on failure it stays empty.
    signal.event = event;
    signal.header = header;
    return PlimbResult::Ok();
}

bool OpenSignal(std::wstring_view prefix, std::wstring_view name, std::uint8_t* header, PlimbSignal& signal) {
    // Closing first means that a failed open leaves no earlier event or header behind.
    signal.Close();
    const std::wstring kernelName = SignalObjectName(prefix, name);
    HANDLE event = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kernelName.c_str());
    if (event == nullptr)
        return false;
    signal.event = event;
    signal.header = header;
    return true;
}

std::wstring MakeConnectionName() {
    std::array<std::uint8_t, 16> bytes{};
    // On failure no name is built from the zeroed array, since each such name would be the same.
    if (!FillRandom(bytes.data(), bytes.size())) {
        return L"";
    }
    return ConnectionNameFromBytes(bytes);
}

}  // namespace nv
