#include "linux/linux_job.h"

#include <utility>

namespace nv {

LinuxOutcome FailOutcome(LinuxOutcome& outcome, std::string text) {
    outcome.ok = false;
    outcome.text = std::move(text);
    return outcome;
}

}  // namespace nv
