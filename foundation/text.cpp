/*
 * Portable text helpers: zero-filling of buffers that held secrets, ASCII-only case folding,
 * UTF-8/UTF-16 conversion, placeholder filling, and the ownership rules of SecretText. All wiping
 * ends in WipeBytes, which the string helpers and SecretText::Wipe call before a buffer is emptied
 * or released. The converters never fail: malformed input turns into U+FFFD and decoding goes on
 * behind it.
 */
#include "foundation/text.h"

#include <atomic>
#include <utility>

namespace nv {

void WipeBytes(void* data, std::size_t size) {
    // Writes through a volatile pointer are never elided, even when the
    // memory is freed right after; the fence keeps later frees behind them.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        p[i] = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The wipe has to come before clear(), since size() is 0 afterwards and nothing would be
// overwritten.
void WipeText(std::string& text) {
    WipeBytes(text.data(), text.size());
    text.clear();
}

void WipeWideString(std::wstring& text) {
    // WipeBytes counts bytes, so the number of code units is scaled by their size.
    WipeBytes(text.data(), text.size() * sizeof(wchar_t));
    text.clear();
}

// `data` must not point into `text`: when the text grows, the old buffer is zero-filled before the
// append reads from `data`.
void AppendWiping(std::string& text, const char* data, std::size_t size) {
    if (size == 0)
        return;
    if (text.capacity() - text.size() < size) {
        std::string grown;
        std::size_t wanted = text.size() + size;
        // At least doubles the capacity, so repeated small appends seldom copy. With size 10,
        // capacity 15 and 8 more bytes, 18 are wanted and 30 are reserved.
        grown.reserve(wanted > text.capacity() * 2 ? wanted : text.capacity() * 2);
        grown.append(text);
        WipeText(text);
        text.swap(grown);
        // `grown` now holds the old buffer, already zero-filled; it is freed here.
    }
    // The room is already there, so append does not reallocate and release an unwiped buffer by
    // itself.
    text.append(data, size);
}

namespace {

template <typename Char>
bool EqualIgnoringAsciiCase(std::basic_string_view<Char> first, std::basic_string_view<Char> second) {
    if (first.size() != second.size())
        return false;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (AsciiLower(first[i]) != AsciiLower(second[i]))
            return false;
    }
    return true;
}

}  // namespace

std::wstring AsciiLowered(std::wstring_view text) {
    std::wstring lowered(text);
    for (wchar_t& c : lowered)
        c = AsciiLower(c);
    return lowered;
}

std::wstring AsciiUppered(std::wstring_view text) {
    std::wstring uppered(text);
    for (wchar_t& c : uppered)
        c = AsciiUpper(c);
    return uppered;
}

bool EqualsIgnoringAsciiCase(std::string_view first, std::string_view second) {
    return EqualIgnoringAsciiCase(first, second);
}

bool EqualsIgnoringAsciiCase(std::wstring_view first, std::wstring_view second) {
    return EqualIgnoringAsciiCase(first, second);
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: a character of one to three bytes gives one unit, one of four bytes
    // gives two, and a bad byte gives one.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // Length 0 marks a byte that cannot start a character: a continuation byte, 0xC0 and 0xC1
        // (overlong only), or 0xF5 and above.
        std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
        char32_t cp = length == 1   ? lead
                      : length == 2 ? lead & 0x1F
                      : length == 3 ? lead & 0x0F
                                    : lead & 0x07;
        bool good = length != 0 && i + length <= utf8.size();
        for (std::size_t k = 1; good && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            good = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        if (good && ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                     (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
            good = false;
        }
        if (!good) {
            out.push_back(u'\uFFFD');
            // Skips only the lead byte, so the bytes after it are judged anew: E3 80 gives one
            // U+FFFD for E3 and another for the stray 80.
            ++i;
            continue;
        }
        // U+1F4C8 minus 0x10000 is 0xF4C8; its upper bits 0x3D give 0xD83D and its low ten bits
        // 0xC8 give 0xDCC8.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    // Only a starting size: a single unit can need three bytes, and the string then grows.
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // A high surrogate pairs only with a low one directly behind it; D83D DCC8 becomes U+1F4C8
        // and uses up both units.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        // Each further byte carries six bits: U+00A0 becomes C2 A0 and U+3000 becomes E3 80 80.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string FillPlaceholder(std::string templateText, std::string_view key, std::string_view value) {
    std::string needle;
    needle.reserve(key.size() + 2);
    needle += '{';
    needle += key;
    needle += '}';
    if (needle.size() > templateText.size())
        return templateText;
    std::size_t at = templateText.find(needle);
    while (at != std::string::npos) {
        templateText.replace(at, needle.size(), value);
        // Filling "{n}n}" with "{" gives "{n}" and resume 1; the two characters left are shorter
        // than the needle, so the loop ends.
        const std::size_t resume = at + value.size();
        // Resuming behind the inserted value keeps a value that itself holds
        // the needle from being expanded again.
        if (templateText.size() - resume < needle.size())
            break;
        at = templateText.find(needle, resume);
    }
    return templateText;
}

SecretText::~SecretText() {
    Wipe();
}

// The buffer changes hands instead of being copied, so no second copy of the secret arises, and
// the source's counts drop to 0.
SecretText::SecretText(SecretText&& other) noexcept
    : bytes_(std::exchange(other.bytes_, {})),
      byteCount_(std::exchange(other.byteCount_, 0)),
      wideCount_(std::exchange(other.wideCount_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    // Without this check a self-move would wipe the secret it is meant to keep.
    if (this == &other)
        return *this;
    // Assigning to bytes_ first would release the old secret's buffer without zeroing it.
    Wipe();
    bytes_ = std::exchange(other.bytes_, {});
    byteCount_ = std::exchange(other.byteCount_, 0);
    wideCount_ = std::exchange(other.wideCount_, 0);
    return *this;
}

void SecretText::Wipe() {
    // Covers the whole buffer rather than byteCount_, which can be 0 while a buffer is held.
    if (!bytes_.empty())
        WipeBytes(bytes_.data(), bytes_.size());
    byteCount_ = 0;
    wideCount_ = 0;
    std::vector<char>().swap(bytes_);  // frees the wiped buffer
}

}  // namespace nv
