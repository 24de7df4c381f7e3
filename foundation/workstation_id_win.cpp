/*
 * Reads the workstation id from a file and makes new ones from system data. ReadWorkstationId only
 * opens, reads and closes; the limit and the trimming come from the portable functions.
 * MakeWorkstationId feeds texts, a GUID and the time to one hasher in a fixed order and encodes
 * the digest.
 */
#include <windows.h>

#include <objbase.h>

#include "foundation/sha256.h"
#include "foundation/workstation_id.h"

namespace nv {
namespace {

// Appends the lowest count bytes of value, least significant first: 0x1234 with a count of 2 gives
// 0x34, 0x12. The count may be at most 8, the width of value.
void AppendLe(std::string& bytes, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

std::optional<std::string> ReadWorkstationId(const std::wstring& path) {
    if (path.empty())
        return std::nullopt;
    // Sharing reads, writes and deletion lets the open succeed while another program has the file
    // open for writing.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<std::string> bytes =
        ReadFirstBytes([file](char* buffer, std::size_t size) -> std::optional<std::size_t> {
            DWORD got = 0;
            if (!ReadFile(file, buffer, static_cast<DWORD>(size), &got, nullptr))
                return std::nullopt;
            // At the end of a file ReadFile succeeds with 0 bytes, which is the sign
            // ReadFirstBytes stops at.
            return got;
        });
    CloseHandle(file);
    if (!bytes)
        return std::nullopt;
    return WorkstationIdFromFileBytes(*bytes);
}

std::optional<std::string> MakeWorkstationId(const std::vector<std::string>& texts) {
    Sha256Hasher hasher;
    bool ok = hasher.ok();
    for (const std::string& text : texts) {
        // Update stands before && so that it runs even after a failure, while ok, once false,
        // stays false.
        ok = hasher.Update(text) && ok;
        // The zero byte marks where a text ends; without it "ab", "c" and "a", "bc" would feed the
        // hasher the same bytes.
        ok = hasher.Update(std::string_view("\0", 1)) && ok;
    }
    GUID guid;
    if (FAILED(CoCreateGuid(&guid)))
        return std::nullopt;
    // The system's binary GUID layout.
    std::string guidBytes;
    AppendLe(guidBytes, guid.Data1, 4);
    AppendLe(guidBytes, guid.Data2, 2);
    AppendLe(guidBytes, guid.Data3, 2);
    guidBytes.append(reinterpret_cast<const char*>(guid.Data4), sizeof guid.Data4);
    ok = hasher.Update(guidBytes) && ok;

    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime) + kTicksFrom0001To1601;
    std::string tickBytes;
    AppendLe(tickBytes, ticks, 8);
    ok = hasher.Update(tickBytes) && ok;

    std::optional<std::string> digest = hasher.Finish();
    if (!ok || !digest || digest->size() != 32)
        return std::nullopt;
    return WorkstationIdFromDigest(*digest);
}

}  // namespace nv
