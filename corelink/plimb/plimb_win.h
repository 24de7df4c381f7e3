// The channel's kernel objects on Windows: the text of Windows errors, security descriptors and
// owners, regions (named page-file-backed sections) and signals (named auto-reset events).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "corelink/plimb/plimb_names.h"
#include "corelink/plimb/plimb_region.h"
#include "corelink/plimb/plimb_result.h"
#include "corelink/plimb/plimb_ring.h"
#include "corelink/plimb/plimb_security.h"

namespace nv {

// The system's message for the code without its final full stop, then " (code)".
std::string PlimbErrorText(DWORD code);
// The system's conversion to UTF-8; invalid sequences are replaced, never refused.
std::string PlimbUtf8(std::wstring_view text);

// The user of this process's token as a string SID.
PlimbResult ProcessUserSid(std::wstring& sid);
// The SID of the core's service account, or the local system account's where it does not resolve.
std::wstring CoreServiceSid();
// The SDDL of a mode for this process (empty for modes without a descriptor).
PlimbResult SecurityDescriptorText(int mode, std::wstring& sddl);

// Security attributes made from a mode's SDDL; Get() is null for modes without a descriptor. The
// descriptor is freed with the holder.
class PlimbSecurityAttributes {
public:
    PlimbSecurityAttributes() = default;
    ~PlimbSecurityAttributes();
    PlimbSecurityAttributes(const PlimbSecurityAttributes&) = delete;
    PlimbSecurityAttributes& operator=(const PlimbSecurityAttributes&) = delete;

    SECURITY_ATTRIBUTES* Get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }
    // From an SDDL text of the caller's choice (a test core's variants use this).
    PlimbResult FromSddl(const std::wstring& sddl);

private:
    SECURITY_ATTRIBUTES attributes_{};
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};
PlimbResult MakeSecurityAttributes(int mode, PlimbSecurityAttributes& attributes);

// The owner of a kernel object opened with read-control access, as a string SID.
PlimbResult ReadObjectOwner(HANDLE handle, std::wstring& ownerSid);

// One mapped region of this process.
struct PlimbRegion {
    HANDLE section = nullptr;
    std::uint8_t* view = nullptr;  // the header; the payload starts 64 bytes after it
    std::int64_t payloadSize = 0;
    std::size_t viewSize = 0;
    bool created = false;  // this process made the section

    PlimbRegion() = default;
    ~PlimbRegion() { Close(); }
    PlimbRegion(const PlimbRegion&) = delete;
    PlimbRegion& operator=(const PlimbRegion&) = delete;

    std::uint8_t* Payload() const { return view != nullptr ? view + kRegionHeaderSize : nullptr; }
    bool Mapped() const { return view != nullptr; }
    // Unmaps, closes and clears; safe on a closed region.
    void Close();

    // With mustCreate, an existing section is refused: a connection's own rings must be new, or
    // another process that guessed the name could have made them first and kept a handle.
    PlimbResult OpenOrCreateSection(std::wstring_view prefix, std::wstring_view name, std::int64_t payload,
                                    SECURITY_ATTRIBUTES* attributes, bool mustCreate);
    PlimbResult MapView(bool writable);
    PlimbResult CheckHeader(std::int64_t requested);
};

// Makes the region, or opens and checks the existing one, under the region's creation mutex.
PlimbResult OpenOrCreateRegion(std::wstring_view prefix, std::wstring_view name, std::int64_t payloadSize,
                               int mode, PlimbRegion& region, bool mustCreate = false);
// Opens an existing region only; one that is not there (or not made yet) is success with found
// false. payloadSize -1 takes any size.
PlimbResult OpenRegion(std::wstring_view prefix, std::wstring_view name, std::int64_t payloadSize,
                       bool writable, PlimbRegion& region, bool& found, bool ownerAccess);

// A named auto-reset event and the header of the ring whose reader-waiting flag it serves. Either
// may be missing: then nobody is woken and the reader polls.
class PlimbSignal : public RingSignal {
public:
    PlimbSignal() = default;
    ~PlimbSignal() override { Close(); }
    PlimbSignal(const PlimbSignal&) = delete;
    PlimbSignal& operator=(const PlimbSignal&) = delete;

    bool HasEvent() const override { return event != nullptr && header != nullptr; }
    void Set() override;
    void Wait(std::uint32_t milliseconds) override;
    void Close();

    HANDLE event = nullptr;
    std::uint8_t* header = nullptr;
};

// Creates or opens the signal's event with the mode's descriptor; with mustCreate an existing
// event is refused (a connection's own signals must be new).
PlimbResult MakeSignal(std::wstring_view prefix, std::wstring_view name, int mode, std::uint8_t* header,
                       PlimbSignal& signal, bool mustCreate = false);
// Opens an existing signal; false (and an empty signal) when it cannot be opened.
bool OpenSignal(std::wstring_view prefix, std::wstring_view name, std::uint8_t* header, PlimbSignal& signal);

// A new connection name from the system's random numbers; empty when they cannot be had.
std::wstring MakeConnectionName();

}  // namespace nv
