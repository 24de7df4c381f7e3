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

void WipeWideString(std::wstring& text) {
    if (!text.empty())
        WipeBytes(text.data(), text.size() * sizeof(wchar_t));
    text.clear();  // length 0, first code unit 0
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

SecretText::SecretText(SecretText&& other) noexcept
    : bytes_(std::exchange(other.bytes_, {})),
      byteCount_(std::exchange(other.byteCount_, 0)),
      wideCount_(std::exchange(other.wideCount_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this == &other)
        return *this;
    Wipe();
    bytes_ = std::exchange(other.bytes_, {});
    byteCount_ = std::exchange(other.byteCount_, 0);
    wideCount_ = std::exchange(other.wideCount_, 0);
    return *this;
}

void SecretText::Wipe() {
    if (!bytes_.empty())
        WipeBytes(bytes_.data(), bytes_.size());
    byteCount_ = 0;
    wideCount_ = 0;
    std::vector<char>().swap(bytes_);  // frees the wiped buffer
}

}  // namespace nv
