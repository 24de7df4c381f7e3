// Text at the system edge and secrets typed by the user. Inside the program
// text is UTF-8 in byte strings; Windows is spoken to in UTF-16. Secrets are
// kept as UTF-8 bytes that are wiped whenever they are released or moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// UTF-8 to UTF-16 through the system's decoder: every invalid sequence
// becomes U+FFFD; empty in, empty out. Windows build only.
std::wstring Utf8ToWide(std::string_view utf8);
// UTF-16 to UTF-8 through the system's encoder: an unpaired surrogate becomes
// U+FFFD; empty in, empty out. Windows build only.
std::string WideToUtf8(std::wstring_view wide);

// The same conversions in plain code, for the rules that must also run in the native build (they
// count and test UTF-16 units as the system would): an invalid UTF-8 byte becomes one U+FFFD, an
// unpaired surrogate becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Replaces every "{key}" in the template by the value. The search resumes
// behind each inserted value, so a value holding "{key}" is not expanded again.
std::string FillPlaceholder(std::string templateText, std::string_view key, std::string_view value);

// Case-insensitive equality of two account names (ordinal, as the system
// compares them). An empty first text equals nothing, not even "". Windows
// build only.
bool EqualsIgnoringCase(std::string_view first, std::string_view second);

// Overwrites the bytes with zeros in a way the compiler may not drop, even
// when the memory is freed right after.
void WipeBytes(void* data, std::size_t size);

// Zero-fills a text's bytes (or code units) where they are, then empties it
// (the buffer is kept). Used on copies of passwords, tokens and bodies that
// carry them once they are no longer needed.
void WipeText(std::string& text);
void WipeWideString(std::wstring& text);

// Appends `size` bytes to `text`; when the text must grow, the old buffer is
// zero-filled before it is released, so a secret never lingers in freed memory.
void AppendWiping(std::string& text, const char* data, std::size_t size);

// ASCII letters only: names, hosts and digests are compared the same way
// whatever the user's locale.
constexpr char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr wchar_t AsciiLower(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}
constexpr wchar_t AsciiUpper(wchar_t c) {
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}
std::wstring AsciiLowered(std::wstring_view text);
std::wstring AsciiUppered(std::wstring_view text);
bool EqualsIgnoringAsciiCase(std::string_view first, std::string_view second);
bool EqualsIgnoringAsciiCase(std::wstring_view first, std::wstring_view second);

// One secret typed by the user (activation password, login or sudo password,
// key passphrase) as UTF-8 bytes. The bytes are zero-filled on release, on
// Wipe, and when another secret is moved in; a moved-from secret is empty.
// Not copyable, so no unwiped copy can appear by accident.
class SecretText {
public:
    SecretText() = default;
    ~SecretText();
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    // The secret of `count` UTF-16 code units. The buffer is zero-filled before
    // the conversion writes into it. wideCount is `count` even when the
    // conversion gives nothing. Windows build only.
    static SecretText FromWide(const wchar_t* units, std::size_t count);

    // Zero-fills and frees the bytes and sets both counts to 0.
    void Wipe();

    // The UTF-8 bytes (nullptr when there is no buffer).
    const char* Bytes() const { return bytes_.empty() ? nullptr : bytes_.data(); }
    std::string_view View() const {
        return std::string_view(bytes_.data(), static_cast<std::size_t>(byteCount_));
    }
    // Number of UTF-8 bytes the conversion wrote.
    std::uint64_t ByteCount() const { return byteCount_; }
    // Number of UTF-16 code units of the text it was made from (the count the
    // "at least 16 characters" rules read).
    std::uint64_t WideCount() const { return wideCount_; }
    // Size of the held buffer (what a wipe covers).
    std::size_t BufferSize() const { return bytes_.size(); }
    // A secret counts as given when its byte count is not 0.
    bool Empty() const { return byteCount_ == 0; }

private:
    std::vector<char> bytes_;
    std::uint64_t byteCount_ = 0;
    std::uint64_t wideCount_ = 0;
};

}  // namespace nv
