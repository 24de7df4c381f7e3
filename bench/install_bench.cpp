// The install path end to end: a generated package of many small files and a few large ones, served
// over loopback HTTPS by the API double, installed by the engine under Wine in plain and in strict
// mode (install_path_bench.exe), and fetched, hashed and unpacked by curl, sha256sum and unzip
// natively in the same run. Prints the seconds of each phase and the ratios the install path is
// held to: plain at most 1.3 x the native tools, strict at most 1.5 x plain.
//
// Usage, from the source tree after the Windows build (for the prefix's trusted test CA) and both
// bench builds:
//   source scripts/common.sh && nv_build_bench && nv_build_bench_windows
//   source scripts/wine-env.sh && nv_wine_start
//   build/bench/bench/install_bench [files, default 14689] [MiB unpacked, default 687] [runs, default 1]
// A quarter of that shape (3672 files, 172 MiB) runs in a few minutes on a loaded machine.
// The package is made once per shape under build/bench-install/ and kept.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_shell.h"

namespace {

using bench::Run;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Timed(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes that compress about as program files and their data do: words, numbers and runs of
// structured binary, with some noise.
void FillContent(std::string& out, std::size_t size, std::mt19937_64& random) {
    static const char* const kWords[] = {"install", "product", "version", "market", "order", "price",
                                         "volume",  "symbol",  "account", "trade",  "value", "series",
                                         "config",  "window",  "return",  "struct", "buffer"};
    out.clear();
    out.reserve(size);
    while (out.size() < size) {
        const std::uint64_t r = random();
        switch (r % 4) {
            case 0:
            case 1:
                for (int i = 0; i < 12; ++i) {
                    out += kWords[(r >> (i * 4)) % 17];
                    out += (i % 5 == 4) ? '\n' : ' ';
                }
                break;
            case 2:
                for (int i = 0; i < 16; ++i) {
                    const std::uint32_t v = static_cast<std::uint32_t>(i * 1103 + (r >> 20) % 977);
                    out.append(reinterpret_cast<const char*>(&v), 4);
                }
                break;
            default:
                for (int i = 0; i < 3; ++i) {
                    const std::uint64_t noise = random();
                    out.append(reinterpret_cast<const char*>(&noise), 8);
                }
        }
    }
    out.resize(size);
}

// A package of `files` files holding `bytes` in all: half the bytes in four large files, the rest
// in small files spread over folders three deep.
std::string MakePackage(const fs::path& work, std::size_t files, std::size_t bytes) {
    const fs::path zip =
        work / ("package-" + std::to_string(files) + "-" + std::to_string(bytes >> 20) + ".zip");
    if (fs::exists(zip))
        return zip.string();
    std::printf("making the package (once): %zu files, %zu MiB\n", files, bytes >> 20);
    const fs::path source = work / "source";
    fs::remove_all(source);
    std::mt19937_64 random(1234);
    std::string content;
    const std::size_t large = 4;
    const std::size_t largeBytes = bytes / 2 / large;
    const std::size_t smallBytes = (bytes - largeBytes * large) / (files - large);
    for (std::size_t i = 0; i < files; ++i) {
        fs::path folder = source / "app";
        if (i >= large) {
            folder = source / ("module" + std::to_string(i % 12)) / ("part" + std::to_string(i % 37)) /
                     ("set" + std::to_string(i % 5));
        }
        fs::create_directories(folder);
        const std::size_t size = i < large ? largeBytes : smallBytes / 2 + (random() % (smallBytes + 1));
        FillContent(content, size, random);
        std::ofstream(folder / ("file" + std::to_string(i) + (i < large ? ".dll" : ".dat")), std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    const fs::path temp = zip.string() + ".part";
    fs::remove(temp);
    Timed("cd '" + source.string() + "' && zip -q -r -6 '" + temp.string() + "' .");
    fs::rename(temp, zip);
    fs::remove_all(source);
    return zip.string();
}

struct Phases {
    std::map<std::string, double> seconds;
};

Phases ParsePhases(const std::string& text) {
    Phases phases;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        const std::size_t space = line.find(' ');
        if (space != std::string::npos)
            phases.seconds[line.substr(0, space)] = std::atof(line.c_str() + space + 1);
        at = end + 1;
    }
    return phases;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 14689;
    const std::size_t bytes = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 687) << 20;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 1;
    const char* wine = std::getenv("NV_WINE") ? std::getenv("NV_WINE") : "/usr/lib/wine/wine64";
    const char* prefix = std::getenv("WINEPREFIX");
    const fs::path source = fs::current_path();
    const fs::path build = source / "build";
    const fs::path helper = build / "bench-win/bench/install_path_bench.exe";
    if (files < 8 || !wine || !prefix || !fs::exists(helper) || !fs::exists(source / "testing/api_server")) {
        std::fprintf(stderr,
                     "run from the source tree after nv_build_bench_windows and nv_wine_start "
                     "(see the top of bench/install_bench.cpp)\n");
        return 2;
    }
    const fs::path work = build / "bench-install";
    fs::create_directories(work / "serve");
    const fs::path zip = MakePackage(work, files, bytes);
    const std::uintmax_t zipSize = fs::file_size(zip);
    const fs::path served = work / "serve/package.zip";
    fs::remove(served);
    fs::create_hard_link(zip, served);
    const std::string sha256 = Run("sha256sum '" + zip.string() + "' | cut -c1-64");

    // The API double, serving the package under /files/.
    const fs::path ports = work / "ports.json";
    fs::remove(ports);
    const std::string server = "python3 '" + (source / "testing/api_server/api_server.py").string() +
                               "' --ports-file '" + ports.string() + "' --files '" +
                               (work / "serve").string() + "' >'" + (work / "api-double.log").string() +
                               "' 2>&1 & echo $!";
    const std::string serverPid = Run(server);
    for (int i = 0; i < 100 && !fs::exists(ports); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string port =
        Run("python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[\"pinned\"])' '" +
            ports.string() + "'");
    const std::string trust = (build / "win/testing/nv-trust-ca.exe").string();
    if (fs::exists(trust)) {
        Run(std::string(wine) + " '" + trust + "' \"$(" + wine + " winepath -w '" +
            (source / "testing/api_server/certs/ca.der").string() + "' 2>/dev/null)\" >/dev/null 2>&1");
    }
    const std::string url = "https://localhost:" + port + "/files/package.zip";
    std::printf("package: %zu files, %.0f MiB unpacked, %.0f MiB packed; %s\n", files, bytes / 1048576.0,
                zipSize / 1048576.0, url.c_str());

    std::map<std::string, std::vector<double>> figures;  // "mode phase" -> seconds of each run
    for (int run = 0; run < runs; ++run) {
        // Native: curl, sha256sum, unzip.
        const fs::path native = work / "native";
        fs::remove_all(native);
        fs::create_directories(native);
        const std::string got = (native / "package.zip").string();
        const double download =
            Timed("curl -sS --cacert '" + (source / "testing/api_server/certs/ca.crt").string() + "' -o '" +
                  got + "' '" + url + "'");
        const double checking = Timed("sha256sum '" + got + "' >/dev/null");
        const double unpacking = Timed("unzip -q '" + got + "' -d '" + (native / "out").string() + "'");
        figures["native download"].push_back(download);
        figures["native checking"].push_back(checking);
        figures["native unpacking"].push_back(unpacking);
        figures["native installing"].push_back(0);
        figures["native total"].push_back(download + checking + unpacking);
        fs::remove_all(native);

        for (const char* mode : {"plain", "strict"}) {
            const fs::path root = work / (std::string("wine-") + mode);
            fs::remove_all(root);
            fs::create_directories(root);
            const std::string windowsRoot =
                Run(std::string(wine) + " winepath -w '" + root.string() + "' 2>/dev/null");
            const std::string out =
                Run(std::string(wine) + " '" + helper.string() + "' '" + url + "' " + sha256 + " " +
                    std::to_string(zipSize) + " '" + windowsRoot + "' " + mode);
            const Phases phases = ParsePhases(out);
            if (!phases.seconds.count("total")) {
                std::fprintf(stderr, "%s install failed: %s\n", mode, out.c_str());
                Run("kill " + serverPid);
                return 1;
            }
            for (const auto& [name, value] : phases.seconds)
                figures[std::string(mode) + " " + name].push_back(value);
            fs::remove_all(root);
        }
    }
    Run("kill " + serverPid);

    auto median = [&](const std::string& key) {
        std::vector<double> v = figures[key];
        if (v.empty())
            return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("\n%-11s %9s %9s %9s\n", "seconds", "native", "plain", "strict");
    for (const char* phase : {"download", "checking", "unpacking", "installing", "total"}) {
        std::printf("%-11s %9.2f %9.2f %9.2f\n", phase, median(std::string("native ") + phase),
                    median(std::string("plain ") + phase), median(std::string("strict ") + phase));
    }
    std::printf("%-11s %9s %9.0f %9.0f\n", "reports", "", median("plain reports"), median("strict reports"));
    const double native = median("native total");
    const double plain = median("plain total");
    const double strict = median("strict total");
    std::printf("\nplain / native %.2f (goal at most 1.3); strict / plain %.2f (goal at most 1.5)\n",
                plain / native, strict / plain);
    return 0;
}
