#include "foundation/file_blocks.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace nv {

namespace {

// One read at the offset; false with the last error set when ReadFile fails (at the end of the file
// too: ERROR_HANDLE_EOF).
bool ReadOnce(FileHandle file, std::uint64_t offset, void* buffer, DWORD count, DWORD& read) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    read = 0;
    return ReadFile(file, buffer, count, &read, &at) != FALSE;
}

}  // namespace

std::uint32_t ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::uint32_t count) {
    DWORD read = 0;
    return ReadOnce(file, offset, buffer, count, read) ? read : 0;
}

bool ReadEachBlock(FileHandle file, std::size_t block,
                   const std::function<bool(const void* data, std::size_t size)>& take) {
    // One ReadFile reads at most a 32-bit count.
    const DWORD size = static_cast<DWORD>(std::clamp<std::size_t>(block, 1, 1u << 30));
    std::vector<unsigned char> buffer(size);
    std::uint64_t offset = 0;
    for (;;) {
        DWORD read = 0;
        if (!ReadOnce(file, offset, buffer.data(), size, read))
            return GetLastError() == ERROR_HANDLE_EOF;
        if (read == 0)
            return true;
        if (!take(buffer.data(), read))
            return false;
        offset += read;
    }
}

}  // namespace nv
