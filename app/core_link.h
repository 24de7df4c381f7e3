// How the application's core workers reach this computer's core: the channel's name, the system
// parts of a core job (connection, clock, sleep, trusted owners), the service manager's answer for
// the core's service, and the administrator step. The program leaves every member empty and gets
// the real ones; tests point the workers at a test core, a scripted one, or a clock of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "admin/jobs.h"
#include "corelink/core_attach.h"
#include "foundation/locations.h"
#include "foundation/result.h"

namespace nv {

struct CoreLink {
    std::wstring channel{kCoreChannelName};
    // Used only when its newConnection is set; otherwise the real one (RealCoreJobEnvironment).
    CoreJobEnvironment environment;
    // The state of a Windows service (kServiceNotInstalled ... kServiceOther); empty: the real
    // service manager.
    std::function<std::int32_t(const std::wstring& service)> serviceState;
    // Runs a job with administrator rights; empty: the elevated runner.
    std::function<Result(const Locations& locations, const Job& job)> elevate;
};

}  // namespace nv
