// What an idle window costs under Wine: the program is started on each screen (sign-in, keep,
// products, removal, a dialog over the products, and the products minimised), left alone, and the
// processor time of its process is read over a number of seconds; each screen is run twice, with
// animations on and with animations.txt "off". The frame rate shown is counted on the display
// itself: the Xvfb of the run keeps its screen in a file (-fbdir), and the window's pixels are
// compared every 4 ms; each change is one frame shown.
//
// Usage, from the source tree after a Windows build (the hook mutex lets the first, unmeasured run
// of a screen that needs clicks read where the regions lie from the program's view report):
//   source scripts/common.sh && source scripts/wine-env.sh
//   export NV_XVFB_FBDIR=$(mktemp -d) && nv_wine_start && nv_wine_hold_hook_mutex
//   build/bench/bench/idle_bench build/win/app/NorvaleInstaller.exe [seconds per run, default 10]
//     [only the screens whose name holds this text]
//   nv_wine_stop
// WINEPREFIX and DISPLAY come from nv_wine_start; NV_WINE names the wine binary. Without
// NV_XVFB_FBDIR the frame rate is not counted. The benchmark writes and then deletes
// Norvale\animations.txt in the prefix's own local application data folder (Wine sets
// LOCALAPPDATA itself, so a variable cannot move it).

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_shell.h"
#include "foundation/json.h"

extern char** environ;

namespace {

using bench::Run;
using bench::WindowsPath;

using Clock = std::chrono::steady_clock;

void WriteFile(const std::string& path, const std::string& text) {
    Run("mkdir -p '" + path.substr(0, path.rfind('/')) + "'");
    std::ofstream(path) << text;
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The window's place on the screen and its size.
struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

std::optional<Geometry> WindowGeometry(const std::string& window) {
    const std::string shell = Run("xdotool getwindowgeometry --shell " + window + " 2>/dev/null");
    Geometry g;
    int found = 0;
    std::istringstream lines(shell);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (name == "X") {
            g.x = value, ++found;
        } else if (name == "Y") {
            g.y = value, ++found;
        } else if (name == "WIDTH") {
            g.width = value, ++found;
        } else if (name == "HEIGHT") {
            g.height = value, ++found;
        }
    }
    return found == 4 ? std::optional<Geometry>(g) : std::nullopt;
}

// Processor time (user and system) of one process, in seconds.
double ProcessSeconds(pid_t pid) {
    const auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return 0;
    }
    // The name may hold spaces: the fields are counted from the closing bracket.
    std::istringstream fields(stat->substr(stat->rfind(')') + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            user = std::strtoull(field.c_str(), nullptr, 10);
        } else if (i == 15) {
            system = std::strtoull(field.c_str(), nullptr, 10);
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The Xvfb screen kept in a file: an XWD header, its colour map, then the pixels.
class ScreenFile {
public:
    explicit ScreenFile(const char* folder) {
        if (folder == nullptr || *folder == '\0') {
            return;
        }
        const int fd = open((std::string(folder) + "/Xvfb_screen0").c_str(), O_RDONLY);
        if (fd < 0) {
            return;
        }
        struct stat info {};
        if (fstat(fd, &info) == 0 && info.st_size > 100) {
            size_ = static_cast<std::size_t>(info.st_size);
            void* map = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) {
                base_ = static_cast<const unsigned char*>(map);
            }
        }
        close(fd);
        if (base_ != nullptr) {
            const std::uint32_t header = Field(0);
            bytesPerLine_ = Field(12);
            const std::uint32_t colours = Field(19);
            pixels_ = base_ + header + colours * 12;
            screenHeight_ = Field(5);
        }
    }
    ~ScreenFile() {
        if (base_ != nullptr) {
            munmap(const_cast<unsigned char*>(base_), size_);
        }
    }
    ScreenFile(const ScreenFile&) = delete;
    ScreenFile& operator=(const ScreenFile&) = delete;

    bool Usable() const { return base_ != nullptr && bytesPerLine_ > 0; }

    // Copies the window's rows; true when they differ from what `copy` held.
    bool Changed(const Geometry& g, std::vector<unsigned char>& copy) const {
        const std::size_t rowBytes = static_cast<std::size_t>(g.width) * 4;
        copy.resize(rowBytes * static_cast<std::size_t>(g.height));
        bool changed = false;
        for (int row = 0; row < g.height && g.y + row < static_cast<int>(screenHeight_); ++row) {
            const unsigned char* from = pixels_ + static_cast<std::size_t>(g.y + row) * bytesPerLine_ +
                                        static_cast<std::size_t>(g.x) * 4;
            unsigned char* to = copy.data() + static_cast<std::size_t>(row) * rowBytes;
            if (changed || std::memcmp(from, to, rowBytes) != 0) {
                std::memcpy(to, from, rowBytes);
                changed = true;
            }
        }
        return changed;
    }

private:
    std::uint32_t Field(int index) const {
        const unsigned char* p = base_ + index * 4;
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }

    const unsigned char* base_ = nullptr;
    std::size_t size_ = 0;
    const unsigned char* pixels_ = nullptr;
    std::uint32_t bytesPerLine_ = 0;
    std::uint32_t screenHeight_ = 0;
};

struct Scenario {
    const char* name;
    bool manifest;            // a product list from manifest.json: the products screen
    bool keep;                // keeping on: the keep screen
    const char* arguments;    // after the program's path
    std::vector<int> clicks;  // press ids clicked in turn once the screen shows
};

class Bench {
public:
    Bench(std::string wine, std::string exe, std::string base, double seconds)
        : wine_(std::move(wine)),
          exe_(std::move(exe)),
          base_(std::move(base)),
          seconds_(seconds),
          screen_(std::getenv("NV_XVFB_FBDIR")) {}

    bool FramesCounted() const { return screen_.Usable(); }

    struct Figures {
        double cpuPercent = -1;
        double framesPerSecond = -1;
    };

    // The click points (client pixels) of a scenario's presses, read from the view report of an
    // unmeasured run; empty when the report never showed them.
    std::vector<std::pair<int, int>> FindClicks(const Scenario& s) {
        std::vector<std::pair<int, int>> points;
        const std::string root = base_ + "/probe";
        Run("rm -rf '" + root + "'");
        Prepare(s, root);
        const std::string report = root + "/view.json";
        const pid_t pid = Start(s, root, WindowsPath(report));
        const std::string window = WaitForWindow();
        for (int id : s.clicks) {
            std::optional<std::pair<int, int>> at;
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            while (!at && Clock::now() < deadline) {
                at = RegionCentre(report, id);
                if (!at) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
            if (!at || window.empty()) {
                points.clear();
                break;
            }
            points.push_back(*at);
            Click(window, *at);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        Stop(pid);
        return points;
    }

    Figures Measure(const Scenario& s, const std::vector<std::pair<int, int>>& clicks) {
        Figures figures;
        const std::string root = base_ + "/run";
        Run("rm -rf '" + root + "'");
        Prepare(s, root);
        const pid_t pid = Start(s, root, "");
        const std::string window = WaitForWindow();
        if (window.empty()) {
            Stop(pid);
            return figures;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        for (const auto& at : clicks) {
            Click(window, at);
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
        // Settled: the list read, the first frames and fonts made.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::optional<Geometry> g = WindowGeometry(window);
        std::vector<unsigned char> copy;
        const bool counting = screen_.Usable() && g && g->width > 0 && g->height > 0;
        if (counting) {
            screen_.Changed(*g, copy);
        }
        int frames = 0;
        const double cpuStart = ProcessSeconds(pid);
        const auto start = Clock::now();
        const auto end =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds_));
        while (Clock::now() < end) {
            if (counting && screen_.Changed(*g, copy)) {
                ++frames;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        const double cpu = ProcessSeconds(pid) - cpuStart;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        figures.cpuPercent = 100.0 * cpu / elapsed;
        if (counting) {
            figures.framesPerSecond = frames / elapsed;
        }
        Stop(pid);
        return figures;
    }

    // Writes or deletes animations.txt in the prefix's local application data.
    static void SetAnimationsOff(bool off) {
        const char* prefix = std::getenv("WINEPREFIX");
        const passwd* user = getpwuid(getuid());
        if (prefix == nullptr || user == nullptr) {
            return;
        }
        const std::string path =
            std::string(prefix) + "/drive_c/users/" + user->pw_name + "/AppData/Local/Norvale/animations.txt";
        if (off) {
            WriteFile(path, "off");
        } else {
            std::remove(path.c_str());
        }
    }

private:
    static void Prepare(const Scenario& s, const std::string& root) {
        Run("mkdir -p '" + root + "/Roaming/Norvale/Installer'");
        if (s.manifest) {
            // A desktop product and the core, so that the core's row offers its Linux servers.
            WriteFile(root + "/Roaming/Norvale/Installer/manifest.json",
                      R"({"products":[{"code":"brenvik.core","name":"Brenvik Core","type":"service",)"
                      R"("serviceName":"NorvaleCoreBench","exe":"core.exe",)"
                      R"("version":"3.1.0","url":"https://dl.example/core.zip","sha256":")" +
                          std::string(64, 'a') +
                          R"(","signature":"s","platform":"win-x64"},{"code":"brenvik.desk",)"
                          R"("name":"Brenvik Desk","type":"archive","version":"2.0.0",)"
                          R"("url":"https://dl.example/desk.zip","sha256":")" +
                          std::string(64, 'b') + R"(","signature":"s","platform":"win-x64"}]})");
        }
    }

    pid_t Start(const Scenario& s, const std::string& root, const std::string& report) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            env.emplace_back(*e);
        }
        env.push_back("NV_INSTALLER_ROOT=" + WindowsPath(root));
        if (!s.keep) {
            env.push_back("NV_INSTALLER_NO_KEEP=1");
        }
        if (!report.empty()) {
            env.push_back("NV_INSTALLER_VIEW_REPORT=" + report);
        }
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> args = {wine_, exe_};
        if (*s.arguments != '\0') {
            args.emplace_back(s.arguments);
        }
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, wine_.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
            return 0;
        }
        return pid;
    }

    static std::string WaitForWindow() {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            const std::string window =
                Run("xdotool search --onlyvisible --name '^Norvale Installer 1.0.17$' 2>/dev/null | head -1");
            if (!window.empty()) {
                return window;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    static void Click(const std::string& window, const std::pair<int, int>& at) {
        Run("xdotool mousemove --window " + window + " " + std::to_string(at.first) + " " +
            std::to_string(at.second) + " click 1");
    }

    static std::optional<std::pair<int, int>> RegionCentre(const std::string& report, int id) {
        const auto text = ReadFile(report);
        const auto view = text ? nv::Json::Parse(*text) : std::nullopt;
        const nv::Json* regions = view ? view->Find("regions") : nullptr;
        if (regions == nullptr) {
            return std::nullopt;
        }
        std::optional<std::pair<int, int>> at;
        for (const nv::Json& region : regions->items) {
            const nv::Json* regionId = region.Find("id");
            if (regionId != nullptr && regionId->IsNumber() && static_cast<int>(regionId->number) == id) {
                auto number = [&region](const char* name) {
                    const nv::Json* v = region.Find(name);
                    return v != nullptr && v->IsNumber() ? static_cast<int>(v->number) : 0;
                };
                at = std::make_pair((number("left") + number("right")) / 2,
                                    (number("top") + number("bottom")) / 2);
            }
        }
        return at;
    }

    static void Stop(pid_t pid) {
        if (pid <= 0) {
            return;
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        // The single-instance lock goes with the process; its window with the server's next turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    std::string wine_;
    std::string exe_;
    std::string base_;
    double seconds_;
    ScreenFile screen_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: idle_bench <NorvaleInstaller.exe> [seconds per run] [screen]\n");
        return 2;
    }
    const std::string exe = argv[1];
    const double seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 10.0;
    const std::string only = argc > 3 ? argv[3] : "";
    const char* wineVariable = std::getenv("NV_WINE");
    const std::string wine = wineVariable != nullptr ? wineVariable : "/usr/lib/wine/wine64";
    char pattern[] = "/tmp/nv-idle-XXXXXX";
    const char* base = mkdtemp(pattern);
    if (base == nullptr) {
        return 1;
    }
    constexpr int kProductRow = 100;  // the first row: the core
    constexpr int kLinuxServers = 43;
    constexpr int kMinimise = 4;
    const std::vector<Scenario> scenarios = {
        {"sign-in", false, false, "", {}},
        {"keep", false, true, "", {}},
        {"products", true, false, "", {}},
        {"removal", false, false, "--remove", {}},
        {"dialog over the products", true, false, "", {kProductRow, kLinuxServers}},
        {"products, minimised", true, false, "", {kMinimise}},
    };
    Bench bench(wine, exe, base, seconds);
    std::printf("idle window under Wine, %.0f s per run: %% of one core (frames shown per second)\n",
                seconds);
    std::printf("  %-26s %22s %22s\n", "screen", "animations on", "animations off");
    for (const Scenario& s : scenarios) {
        if (!only.empty() && std::string(s.name).find(only) == std::string::npos) {
            continue;
        }
        std::vector<std::pair<int, int>> clicks;
        if (!s.clicks.empty()) {
            clicks = bench.FindClicks(s);
            if (clicks.size() != s.clicks.size()) {
                std::printf("  %-26s %22s\n", s.name, "(no view report: hook mutex held?)");
                continue;
            }
        }
        std::printf("  %-26s", s.name);
        for (bool off : {false, true}) {
            Bench::SetAnimationsOff(off);
            const Bench::Figures f = bench.Measure(s, clicks);
            char cell[64];
            if (f.framesPerSecond >= 0) {
                std::snprintf(cell, sizeof(cell), "%6.1f %% (%5.1f fps)", f.cpuPercent, f.framesPerSecond);
            } else {
                std::snprintf(cell, sizeof(cell), "%6.1f %%", f.cpuPercent);
            }
            std::printf(" %22s", cell);
            std::fflush(stdout);
        }
        Bench::SetAnimationsOff(false);
        std::printf("\n");
    }
    Run(std::string("rm -rf '") + base + "'");
    return 0;
}
