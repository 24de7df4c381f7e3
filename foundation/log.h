// The process's one log: short UTF-8 lines appended to installer.log by every copy of the
// program, kept near 1 MiB by dropping the older half, or sent to the debugger output while no
// file is set. Callers never pass secrets (passwords, tokens, keys) in a line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// The log file grows past this many bytes before an append cuts it to its newer half.
inline constexpr std::size_t kLogTrimThreshold = 1024 * 1024;

// Makes `path` the process's log target. `strict`: append only to an existing file that passes
// the handle checks of strict mode; never create or trim it.
void SetLogTarget(const std::wstring& path, bool strict);

// One line to the current target (the debugger output while none is set).
void LogLine(std::string_view text);

// One line appended to `path`, trimming the file first when it has grown past 1 MiB. Creates the
// file when it is missing. Failures lose the line and are not reported.
void AppendLogLine(const std::wstring& path, std::string_view text);
// The lines appended the same way in one go: the file is read (and trimmed) once and written once.
void AppendLogLines(const std::wstring& path, const std::vector<std::string>& lines);

// what + " (" + code + ")" and, when the system has a message for the code, ": " + that message.
std::string WindowsErrorText(std::string_view what, std::uint32_t code);

// Logs WindowsErrorText(what, code) and returns the user text: `what` followed by the short reason
// for the code (". Windows did not allow it.", ..., or ".").
std::string LogWindowsError(std::string_view what, std::uint32_t code);

// --- The rules of the log that need no system call, shared by the writers and their tests. ---

// The short reason that follows a failure text: ". Windows did not allow it." for 5, and so on;
// "." for a code without one.
std::string_view ShortReasonForError(std::uint32_t code);

// "YYYY-MM-DD hh:mm:ss " + text + CR LF.
std::string FormatLogLine(int year, int month, int day, int hour, int minute, int second,
                          std::string_view text);

// The first line of the log's debugger form: "Norvale.Installer: " + text + LF.
std::string DebuggerLogLine(std::string_view text);

// The content the file keeps when an append finds it holding `content`: nothing (no trim) while it
// is at most 1 MiB; otherwise everything after the first line feed at or after the middle byte
// (empty when the second half holds no line feed).
std::optional<std::string> TrimmedLogContent(std::string_view content);

}  // namespace nv
