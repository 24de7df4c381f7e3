// The sentences a Linux job's outcome is made of, and the rules the runner applies to what the
// server script reports. Pure: the runner (RunLinuxJob) and the window's forget both use them.
#pragma once

#include "linux/linux_job.h"

#include <string>
#include <string_view>

namespace nv {

// What a "status", "protection", "name", "door" or "activation" line of the server script does to
// the outcome and to the text of the core's last refusal of an activation password. False for any
// other kind (the line is not one of these).
bool ApplyCoreStateLine(std::string_view kind, std::string_view word, std::string_view rest,
                        LinuxOutcome& outcome, std::string& refusal);

// Each sentence begins with a blank (empty when there is nothing to tell).
std::string TellDoorResult(const LinuxJob& job, const LinuxOutcome& outcome);
std::string TellActivationResult(const LinuxOutcome& outcome);
// A failure to take the key or the rule off (an uninstall) says that it stays on the server; a
// failure to put it there says that the password is asked again.
std::string TellOwnKeyResult(const LinuxJob& job, const LinuxOutcome& outcome);
std::string TellSudoRuleResult(const LinuxJob& job, const LinuxOutcome& outcome);
// What a forgotten server keeps: the sentence when the server's entry records a sudo rule, else empty.
std::string TellSudoRuleStays(std::string_view server, bool ruleSet);

// The first sentence of an install after the check: the name sentence (" " + ...), or empty.
std::string TellNameResult(const LinuxOutcome& outcome);
// What an uninstall's "ok removed" line said, as its sentence (no leading blank).
std::string TellRemoval(std::string_view host, std::string_view removedRest);

// The one-use registration code as the server script may get it on its command line: 1 to 256
// characters, not beginning with "-", ASCII letters, digits and + - . / = _ ~.
bool IsRegistrationCode(std::string_view code);
// A workstation id the installer passes on: 1 to 100 ASCII letters, digits, "_" and "-".
bool IsWorkstationIdToPass(std::string_view id);

// The text of an install refused because an older version than the installed one was asked
// without choosing it on purpose.
std::string OlderThanInstalledText(std::string_view installed, std::string_view host,
                                   std::string_view version);

inline constexpr char kNothingToSetText[] = "Nothing to set.";
inline constexpr char kNoLinuxCoreText[] =
    "The Linux core is not in the product list yet: it cannot be installed from here.";
inline constexpr char kUnsafeVersionText[] =
    "The Linux core's version in the product list is not one the installer takes.";
inline constexpr char kKeyNotWholeText[] = "This computer's ssh key is not whole: nothing was sent.";
inline constexpr char kIdentityNotConfirmedText[] =
    "The server's identity was not confirmed: nothing was sent.";
inline constexpr char kKnownHostsNotWrittenText[] = "The installer's known_hosts file could not be written.";
inline constexpr char kJobCancelledText[] = "Cancelled.";

}  // namespace nv
