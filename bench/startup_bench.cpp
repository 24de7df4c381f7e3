// Start-up of the program under Wine: the time from starting NorvaleInstaller.exe to its window
// being shown (the first frame is painted as it is shown), with an empty installation, with 200
// installed products in state.json, and with those products' folders holding 50,000 files. The
// start must not grow with the installed files: it reads state.json and never walks the folders.
//
// Usage, from the source tree after a Windows build:
//   source scripts/common.sh && source scripts/wine-env.sh && nv_wine_start
//   build/bench/bench/startup_bench build/win/app/NorvaleInstaller.exe [runs, default 3]
// WINEPREFIX and DISPLAY come from nv_wine_start; NV_WINE names the wine binary.

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_shell.h"

extern char** environ;

namespace {

using bench::Run;
using bench::WindowsPath;

void MakeFolders(const std::string& path) {
    Run("mkdir -p '" + path + "'");
}

// 200 installed products, each with an archive folder of its own.
void WriteState(const std::string& root) {
    const std::string installer = root + "/Roaming/Norvale/Installer";
    MakeFolders(installer);
    std::ofstream state(installer + "/state.json");
    state << "{\"channel\":\"production\",\"email\":\"bench@example.com\",\"products\":[";
    for (int i = 0; i < 200; ++i) {
        state << (i ? "," : "") << "{\"code\":\"product-" << i << "\",\"version\":\"1.0." << i
              << "\",\"channel\":\"production\",\"type\":\"archive\",\"folder\":\"product-" << i
              << "\",\"installedUtc\":\"2026-01-01T00:00:00Z\",\"exe\":\"app.exe\",\"name\":\"Product " << i
              << "\"}";
    }
    state << "]}";
}

void WriteProductFiles(const std::string& root) {
    for (int i = 0; i < 200; ++i) {
        const std::string folder = root + "/Roaming/Norvale/Products/product-" + std::to_string(i);
        MakeFolders(folder);
        for (int f = 0; f < 250; ++f) {
            std::ofstream(folder + "/file-" + std::to_string(f) + ".dat") << "x";
        }
    }
}

// Milliseconds from the start to the shown window; -1 when it never showed within 60 s.
double TimeOneStart(const std::string& wine, const std::string& exe, const std::string& root) {
    const std::string rootVariable = "NV_INSTALLER_ROOT=" + WindowsPath(root);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.push_back(rootVariable);
    env.push_back("NV_INSTALLER_NO_KEEP=1");
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string wineArg = wine;
    std::string exeArg = exe;
    char* argv[] = {wineArg.data(), exeArg.data(), nullptr};

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, wine.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        return -1;
    }
    std::string window;
    double ms = -1;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        window =
            Run("xdotool search --onlyvisible --name '^Norvale Installer 1.0.17$' 2>/dev/null | head -1");
        if (!window.empty()) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!window.empty()) {
        Run("xdotool key --window " + window + " Escape");
    }
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return ms;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_bench <NorvaleInstaller.exe> [runs]\n");
        return 2;
    }
    const std::string exe = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const char* wineVariable = std::getenv("NV_WINE");
    const std::string wine = wineVariable != nullptr ? wineVariable : "/usr/lib/wine/wine64";

    char pattern[] = "/tmp/nv-startup-XXXXXX";
    const char* base = mkdtemp(pattern);
    if (base == nullptr) {
        return 1;
    }
    const std::string empty = std::string(base) + "/empty";
    const std::string listed = std::string(base) + "/listed";
    const std::string files = std::string(base) + "/files";
    MakeFolders(empty);
    WriteState(listed);
    WriteState(files);
    WriteProductFiles(files);

    struct Scenario {
        const char* name;
        std::string root;
    } scenarios[] = {{"empty installation", empty},
                     {"200 installed products", listed},
                     {"200 products, 50,000 files", files}};
    std::printf("start to first frame under Wine, %d runs each (ms):\n", runs);
    for (const auto& s : scenarios) {
        std::printf("  %-28s", s.name);
        for (int i = 0; i < runs; ++i) {
            std::printf(" %8.1f", TimeOneStart(wine, exe, s.root));
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    Run(std::string("rm -rf '") + base + "'");
    return 0;
}
