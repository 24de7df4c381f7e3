// Throughput of the package inflate against zlib and libdeflate on the kinds
// of content packages carry: program binaries, text, and images that are
// already compressed. The corpus is taken from files installed on this
// machine. The first table compresses each file on its own (as a zip entry
// would be) with zlib at its default level; the second joins each kind's
// files into one large stream, compressed at levels 6 and 9, where the
// decoder's inner loop is all that counts. Prints MB/s of output and the
// ratios to zlib and libdeflate.
//
// Usage: inflate_bench [megabytes per kind, default 24]

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "products/inflate.h"

namespace {

namespace fs = std::filesystem;

struct Item {
    std::vector<std::uint8_t> compressed;
    std::size_t size = 0;
};

struct Kind {
    std::string name;
    std::vector<Item> items;
    std::size_t totalOut = 0;
    std::size_t totalIn = 0;
    std::vector<std::uint8_t> joined;  // every file's bytes, one after another
};

std::vector<std::uint8_t> ReadFile(const fs::path& path, std::size_t limit) {
    std::ifstream f(path, std::ios::binary);
    std::vector<std::uint8_t> data;
    if (!f)
        return data;
    data.resize(limit);
    f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(limit));
    data.resize(static_cast<std::size_t>(f.gcount()));
    return data;
}

std::vector<std::uint8_t> DeflateRaw(const std::vector<std::uint8_t>& in, int level = Z_DEFAULT_COMPRESSION) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        out.clear();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Regular files under the roots whose names pass the filter, in a stable
// order, until the byte budget is used.
Kind Collect(const std::string& name, const std::vector<std::string>& roots,
             const std::function<bool(const fs::path&)>& accept, std::size_t budget) {
    std::vector<fs::path> paths;
    for (const auto& root : roots) {
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            if (it->is_symlink(sec) || !it->is_regular_file(sec))
                continue;
            if (accept(it->path()))
                paths.push_back(it->path());
        }
    }
    std::sort(paths.begin(), paths.end());
    Kind kind{name, {}, 0, 0, {}};
    for (const auto& p : paths) {
        if (kind.totalOut >= budget)
            break;
        auto data = ReadFile(p, 8u << 20);
        if (data.size() < 64)
            continue;
        Item item;
        item.compressed = DeflateRaw(data);
        if (item.compressed.empty())
            continue;
        item.size = data.size();
        kind.joined.insert(kind.joined.end(), data.begin(), data.end());
        kind.totalOut += item.size;
        kind.totalIn += item.compressed.size();
        kind.items.push_back(std::move(item));
    }
    return kind;
}

bool HasExtension(const fs::path& p, std::initializer_list<const char*> extensions) {
    const std::string e = p.extension().string();
    for (const char* x : extensions) {
        if (e == x)
            return true;
    }
    return false;
}

using Inflater = std::function<bool(const Item&, std::uint8_t*)>;

// MB/s of output of one pass of at least a fifth of a second.
double MegabytesPerSecond(const Kind& kind, const Inflater& inflate, std::vector<std::uint8_t>& out) {
    std::size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    do {
        for (const auto& item : kind.items) {
            if (!inflate(item, out.data())) {
                std::fprintf(stderr, "decode failed\n");
                std::exit(1);
            }
            bytes += item.size;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 0.2);
    return static_cast<double>(bytes) / seconds / 1e6;
}

// The best of several passes, the decoders taking turns so that a change in
// the machine's load falls on all of them alike.
std::vector<double> Compare(const Kind& kind, const std::vector<Inflater>& decoders,
                            std::vector<std::uint8_t>& out) {
    std::vector<double> best(decoders.size(), 0.0);
    for (int round = 0; round < 5; ++round) {
        for (std::size_t d = 0; d < decoders.size(); ++d) {
            best[d] = std::max(best[d], MegabytesPerSecond(kind, decoders[d], out));
        }
    }
    return best;
}

// The median of five timed passes of one large stream, in MB/s of output, the decoders taking turns.
std::vector<double> MedianOfFive(const Item& item, const std::vector<Inflater>& decoders,
                                 std::vector<std::uint8_t>& out) {
    std::vector<std::vector<double>> runs(decoders.size());
    for (int round = 0; round < 5; ++round) {
        for (std::size_t d = 0; d < decoders.size(); ++d) {
            const auto start = std::chrono::steady_clock::now();
            if (!decoders[d](item, out.data())) {
                std::fprintf(stderr, "decode failed\n");
                std::exit(1);
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            runs[d].push_back(static_cast<double>(item.size) / seconds / 1e6);
        }
    }
    std::vector<double> medians;
    for (auto& r : runs) {
        std::sort(r.begin(), r.end());
        medians.push_back(r[2]);
    }
    return medians;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t budget = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 24) << 20;

    std::vector<Kind> kinds;
    kinds.push_back(Collect(
        "binaries", {"/usr/bin", "/usr/lib/x86_64-linux-gnu"},
        [](const fs::path& p) {
            return !HasExtension(p, {".gz", ".xz", ".py", ".sh", ".pl"});
        },
        budget));
    kinds.push_back(Collect(
        "text", {"/usr/share/doc", "/usr/share/common-licenses", "/usr/include"},
        [](const fs::path& p) {
            return !HasExtension(p, {".gz", ".xz", ".bz2", ".png", ".jpg"});
        },
        budget));
    kinds.push_back(Collect(
        "images", {"/usr/share"},
        [](const fs::path& p) {
            return HasExtension(p, {".png", ".jpg"});
        },
        budget));

    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
    const Inflater ours = [](const Item& item, std::uint8_t* out) {
        return nv::InflateRaw(item.compressed, std::span<std::uint8_t>(out, item.size));
    };
    const Inflater zlib = [](const Item& item, std::uint8_t* out) {
        z_stream z{};
        if (inflateInit2(&z, -15) != Z_OK)
            return false;
        z.next_in = const_cast<Bytef*>(item.compressed.data());
        z.avail_in = static_cast<uInt>(item.compressed.size());
        z.next_out = out;
        z.avail_out = static_cast<uInt>(item.size);
        const int r = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        return r == Z_STREAM_END && z.total_out == item.size;
    };
    const Inflater libdeflate = [ld](const Item& item, std::uint8_t* out) {
        return libdeflate_deflate_decompress(ld, item.compressed.data(), item.compressed.size(), out,
                                             item.size, nullptr) == LIBDEFLATE_SUCCESS;
    };

    std::printf("%-9s %7s %7s %6s %10s %10s %10s %8s %8s\n", "kind", "files", "MB out", "ratio", "ours MB/s",
                "zlib MB/s", "ldefl MB/s", "ours/zl", "ldef/zl");
    for (const auto& kind : kinds) {
        if (kind.items.empty()) {
            std::printf("%-9s no files found\n", kind.name.c_str());
            continue;
        }
        std::size_t largest = 0;
        for (const auto& item : kind.items)
            largest = std::max(largest, item.size);
        std::vector<std::uint8_t> out(largest);
        const std::vector<double> figures = Compare(kind, {ours, zlib, libdeflate}, out);
        const double a = figures[0];
        const double z = figures[1];
        const double l = figures[2];
        std::printf("%-9s %7zu %7.1f %6.2f %10.0f %10.0f %10.0f %8.2f %8.2f\n", kind.name.c_str(),
                    kind.items.size(), kind.totalOut / 1e6, static_cast<double>(kind.totalIn) / kind.totalOut,
                    a, z, l, a / z, l / z);
    }

    std::printf("\none large stream per kind, median of 5\n");
    std::printf("%-9s %5s %7s %6s %10s %10s %10s %8s %8s\n", "kind", "level", "MB out", "ratio", "ours MB/s",
                "zlib MB/s", "ldefl MB/s", "ours/zl", "ours/ld");
    for (const auto& kind : kinds) {
        if (kind.joined.empty())
            continue;
        std::vector<std::uint8_t> out(kind.joined.size());
        for (int level : {6, 9}) {
            Item item;
            item.compressed = DeflateRaw(kind.joined, level);
            item.size = kind.joined.size();
            if (item.compressed.empty())
                continue;
            const std::vector<double> figures = MedianOfFive(item, {ours, zlib, libdeflate}, out);
            std::printf("%-9s %5d %7.1f %6.2f %10.0f %10.0f %10.0f %8.2f %8.2f\n", kind.name.c_str(), level,
                        item.size / 1e6, static_cast<double>(item.compressed.size()) / item.size, figures[0],
                        figures[1], figures[2], figures[0] / figures[1], figures[0] / figures[2]);
        }
    }
    libdeflate_free_decompressor(ld);
    return 0;
}
