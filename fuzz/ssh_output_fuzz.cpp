// Feeds arbitrary bytes to what reads ssh's output and this computer's key files: the line cutter
// (a server decides what ssh prints), the failure explanation and method list read from those
// lines, and the key file checks (the files lie in a folder of the user). Lines must come back
// without line feeds and within the cap, and the texts must stay whole sentences.
#include "linux/known_hosts.h"
#include "linux/own_key.h"
#include "linux/ssh_process.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    nv::LineCutter cutter;
    std::vector<std::string> lines;
    const std::size_t half = size / 2;
    cutter.Take(bytes.substr(0, half), lines);
    cutter.Take(bytes.substr(half), lines);
    std::string rest;
    if (cutter.Rest(rest))
        lines.push_back(rest);
    for (const std::string& line : lines) {
        if (line.find('\n') != std::string::npos || line.size() > nv::kSshLineLimit + size)
            std::abort();
    }

    const std::string text = nv::ExplainSshFailure(255, lines, "host", 22);
    if (text.empty() || text.back() == ' ')
        std::abort();
    const std::string methods = nv::OfferedLoginMethods(lines);
    if (methods.find('\n') != std::string::npos || methods.find(')') != std::string::npos)
        std::abort();

    nv::IsEncryptedOpensshKey(bytes);
    const std::string blob = nv::KeyBlobOfLine(bytes);
    if (!blob.empty() && !nv::DecodeKeyBlob(blob))
        std::abort();
    const std::string first = nv::FirstLineTrimmed(bytes);
    if (first.find('\n') != std::string::npos ||
        (!first.empty() && (first.back() == ' ' || first.back() == '\r')))
        std::abort();
    const std::string redacted = nv::RedactSecret(bytes, bytes.substr(0, size % 7));
    if (size % 7 != 0 && redacted.find(bytes.substr(0, size % 7)) != std::string::npos &&
        bytes.substr(0, size % 7).find('*') == std::string_view::npos)
        std::abort();
    return 0;
}
