// Feeds arbitrary bytes to the JSON parser. Whatever parses must write and
// parse again to an equal value, in the compact and in the indented form; a
// refusal must carry a message with a position inside the text.
#include "foundation/json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    std::string error;
    const auto value = nv::Json::Parse(text, size, &error);
    if (!value) {
        const std::size_t at = error.rfind(" at byte ");
        if (at == std::string::npos || at == 0)
            std::abort();
        const std::size_t position = std::strtoull(error.c_str() + at + 9, nullptr, 10);
        if (position > size)
            std::abort();
        return 0;
    }
    if (!error.empty())
        std::abort();
    for (int indent : {0, 2}) {
        const std::string written = value->Dump(indent);
        const auto again = nv::Json::Parse(written);
        if (!again || !(*again == *value))
            std::abort();
        // Writing is stable: the second text is the first.
        if (again->Dump(indent) != written)
            std::abort();
    }
    return 0;
}
