/*
 * Builds the log's text forms and, where NV_WINDOWS is not defined, also writes them. The
 * formatting and trimming functions work only on their arguments, without a file or a clock.
 * LogWindowsError sends the text with the error code to the log and gives the caller the short
 * text without it. In the host half, LogLine copies the target under a lock, then chooses standard
 * error, a plain append (strict) or AppendLogLine, which trims first.
 */
#include "foundation/log.h"

#include <cstdio>

#ifndef NV_WINDOWS
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#endif

namespace nv {

std::string_view ShortReasonForError(std::uint32_t code) {
    switch (code) {
        case 5:
            return ". Windows did not allow it.";
        case 32:
        case 33:
            return ". Another program is using it.";
        case 39:
        case 112:
            return ". The disk is full.";
        case 1053:
            return ". It did not answer in time.";
        default:
            return ".";
    }
}

std::string FormatLogLine(int year, int month, int day, int hour, int minute, int second,
                          std::string_view text) {
    char stamp[64];
    int n = std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", year, month, day, hour,
                          minute, second);
    // A negative result from snprintf means the stamp failed; the line then holds just the text.
    // Calendar values give 20 characters, well inside the 64.
    std::string line(stamp, n > 0 ? static_cast<std::size_t>(n) : 0);
    line.append(text);
    line.append("\r\n");
    return line;
}

std::string DebuggerLogLine(std::string_view text) {
    std::string line = "Norvale.Installer: ";
    line.append(text);
    line.push_back('\n');
    return line;
}

std::optional<std::string> TrimmedLogContent(std::string_view content) {
    if (content.size() <= kLogTrimThreshold)
        return std::nullopt;
    // Cutting after a line feed keeps the first surviving line whole. For 1,048,577 bytes the
    // search starts at 524,288; a hit at 524,290 keeps everything from 524,291 on.
    std::size_t newline = content.find('\n', content.size() / 2);
    // An empty string is still a trim and empties the file, while nullopt leaves the file alone.
    if (newline == std::string_view::npos)
        return std::string();
    return std::string(content.substr(newline + 1));
}

std::string LogWindowsError(std::string_view what, std::uint32_t code) {
    LogLine(WindowsErrorText(what, code));
    std::string text(what);
    text.append(ShortReasonForError(code));
    return text;
}

#ifndef NV_WINDOWS
// The native build of the pure code has no Windows log: this stand-in keeps the same target,
// line format and trim with standard files, so that pure code which logs links and runs there.
namespace {

std::shared_mutex g_hostTargetLock;
std::wstring g_hostTargetPath;
bool g_hostTargetStrict = false;

std::string HostStampedLine(std::string_view text) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // tm counts years from 1900 and months from 0, so 126 and 2 become 2026 and 3.
    return FormatLogLine(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                         text);
}

}  // namespace

void SetLogTarget(const std::wstring& path, bool strict) {
    std::unique_lock lock(g_hostTargetLock);
    g_hostTargetPath = path;
    g_hostTargetStrict = strict;
}

void LogLine(std::string_view text) {
    std::wstring path;
    bool strict = false;
    {
        // Both fields are copied under one lock, so a path is never paired with another target's
        // strict flag, and no file work happens while it is held.
        std::shared_lock lock(g_hostTargetLock);
        path = g_hostTargetPath;
        strict = g_hostTargetStrict;
    }
    // The existence test comes first because opening for append would create a missing file.
    if (path.empty() || (strict && !std::filesystem::is_regular_file(std::filesystem::path(path)))) {
        std::cerr << DebuggerLogLine(text);
        return;
    }
    if (strict) {
        std::ofstream(std::filesystem::path(path), std::ios::binary | std::ios::app) << HostStampedLine(text);
        return;
    }
    AppendLogLine(path, text);
}

void AppendLogLine(const std::wstring& path, std::string_view text) {
    std::filesystem::path file(path);
    // A missing file fails to open here and skips the trim; the append at the end creates it.
    if (std::ifstream in(file, std::ios::binary); in) {
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (std::optional<std::string> kept = TrimmedLogContent(content)) {
            std::filesystem::path fresh = file;
            fresh += ".new";
            std::ofstream(fresh, std::ios::binary | std::ios::trunc) << *kept;
            std::error_code ignored;
            // Renaming over the log replaces it in one step; if that fails, the old content stays
            // and the line is still appended.
            std::filesystem::rename(fresh, file, ignored);
        }
    }
    std::ofstream(file, std::ios::binary | std::ios::app) << HostStampedLine(text);
}

std::string WindowsErrorText(std::string_view what, std::uint32_t code) {
    return std::string(what) + " (" + std::to_string(code) + ")";
}
#endif

}  // namespace nv
