/*
 * Converts between UTF-8 and UTF-16 with the Windows converters, and builds name comparison and
 * SecretText creation on top of that. Each conversion calls the system twice, first to learn the
 * output length and then to fill a buffer of that size. Input that is empty, too long for an int,
 * or fails to convert yields an empty result instead of an error.
 */
#include "foundation/text.h"

#include <windows.h>

#include <climits>

namespace nv {

namespace {

// The system converters take int lengths; longer texts are not ours to convert.
bool FitsInt(std::size_t size) {
    return size <= static_cast<std::size_t>(INT_MAX);
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
    if (utf8.empty() || !FitsInt(utf8.size()))
        return {};
    const int inLength = static_cast<int>(utf8.size());
    // With flags 0 invalid bytes are replaced rather than refused. The explicit input length means
    // no terminator is counted in the result.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    const int written = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, wide.data(), length);
    if (written <= 0)
        return {};
    wide.resize(static_cast<std::size_t>(written));
    return wide;
}

std::string WideToUtf8(std::wstring_view wide) {
    if (wide.empty() || !FitsInt(wide.size()))
        return {};
    const int inLength = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(length), '\0');
    const int written =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLength, utf8.data(), length, nullptr, nullptr);
    if (written <= 0)
        return {};
    utf8.resize(static_cast<std::size_t>(written));
    return utf8;
}

bool EqualsIgnoringCase(std::string_view first, std::string_view second) {
    if (first.empty())
        return false;
    // Compares UTF-8 byte counts, before any case folding.
    if (first.size() != second.size())
        return false;
    const std::wstring a = Utf8ToWide(first);
    const std::wstring b = Utf8ToWide(second);
    // Both NUL-terminated (-1), as the system compares account names.
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

SecretText SecretText::FromWide(const wchar_t* units, std::size_t count) {
    SecretText secret;
    // Set ahead of the early returns, so the typed length is known even when no bytes are
    // produced.
    secret.wideCount_ = count;
    if (count == 0 || units == nullptr || !FitsInt(count))
        return secret;
    const int inLength = static_cast<int>(count);
    // Measuring first lets the buffer be allocated once at its final size, so no outgrown copy of
    // the secret is left behind.
    const int length = WideCharToMultiByte(CP_UTF8, 0, units, inLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return secret;
    // Zero-filled before the conversion writes, so no earlier heap content
    // can end up inside the secret.
    secret.bytes_.assign(static_cast<std::size_t>(length), '\0');
    const int written =
        WideCharToMultiByte(CP_UTF8, 0, units, inLength, secret.bytes_.data(), length, nullptr, nullptr);
    // If the second call fails the secret counts as empty, but its buffer stays held and Wipe
    // still covers it.
    secret.byteCount_ = written > 0 ? static_cast<std::uint64_t>(written) : 0;
    return secret;
}

}  // namespace nv
