// Raw DEFLATE decoder (RFC 1951) for the entries of product packages.
// It writes into an output buffer of the entry's declared size and never
// grows it, so a hostile stream can cost no more memory than the caller
// already agreed to. Pure code: no system calls, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace nv {

// Decodes one raw DEFLATE stream (no zlib or gzip wrapper) into `output`.
// True only when the final block ends properly and `output` is exactly full.
// Input bytes after the final block are ignored. On false the contents of
// `output` are unspecified.
bool InflateRaw(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

}  // namespace nv
