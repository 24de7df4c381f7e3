// Feeds arbitrary bytes to the known-hosts reader and rewriter: the file lies
// in the user's data folder and the temporary file of a host-key scan is
// written by ssh from what a server presents. Every key read must have a
// known type and a blob that decodes; a rewrite must read back with the new
// key last, and forgetting must leave no line of any spelling of the server.
#include "linux/known_hosts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    for (const nv::HostKey& key : nv::ParseKnownHosts(bytes)) {
        if (key.Empty() || !nv::DecodeKeyBlob(key.blob))
            std::abort();
        if (!key.type.starts_with("ssh-") && !key.type.starts_with("ecdsa-") && !key.type.starts_with("sk-"))
            std::abort();
        if (key.blob.find_first_of(" \t\r\n") != std::string::npos)
            std::abort();
    }

    const nv::HostKey key{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIA"};
    const int port = size % 2 == 0 ? 22 : 2222;
    const std::string once = nv::RewriteKnownHosts(bytes, "Alpha", port, key);
    const auto keys = nv::ParseKnownHosts(once);
    if (keys.empty() || !(keys.back() == key))
        std::abort();
    const std::string line = nv::MakeKnownHostsLine("Alpha", port, key) + "\n";
    if (!once.ends_with(line) || once.find("\n\n") != std::string::npos)
        std::abort();
    const std::string forgotten = nv::RewriteKnownHosts(once, "ALPHA", port, nv::HostKey{});
    if (forgotten.size() >= once.size() || forgotten.find("\n\n") != std::string::npos)
        std::abort();
    const std::string token = nv::KnownHostsHostToken("alpha", port) + " ";
    std::size_t start = 0;
    while (start < forgotten.size()) {
        std::string lower = forgotten.substr(start, token.size());
        for (char& c : lower)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower == token)
            std::abort();
        start = forgotten.find('\n', start) + 1;
    }
    return 0;
}
