// What the benchmarks that drive Wine from Linux share: a shell command's output, and a Linux path
// as Wine's Z: drive sees it.
#pragma once

#include <cstdio>
#include <string>

namespace bench {

// The command's standard output, without its trailing line ends; empty when it could not start.
inline std::string Run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
            out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

inline std::string WindowsPath(const std::string& linuxPath) {
    std::string path = "Z:" + linuxPath;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

}  // namespace bench
