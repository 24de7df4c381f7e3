// Configuration data of the build: the service products this installer may register as Windows
// services, by product code. The elevated copy takes a service's name, program and arguments from
// here and never from a job file, which lies in a folder the user can write.
#pragma once

#include <span>
#include <string_view>

namespace nv {

struct ServiceProductEntry {
    std::string_view code;         // the product code
    std::string_view service;      // the Windows service name
    std::string_view displayName;  // the product's name, as the service manager shows it
    std::string_view exe;          // the service program, relative to the product folder
    std::string_view arguments;    // extra command-line arguments; empty as a rule
};

// Every service product of the build, one entry per code.
std::span<const ServiceProductEntry> BuildServiceProductTable();

}  // namespace nv
