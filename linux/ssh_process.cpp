/*
 * Prepares what an ssh process is given and makes sense of what it prints, without starting it
 * here. The environment names the askpass program and a handle number, while the secret goes into
 * separate bytes for a pipe and so stays out of the environment. Output arrives in pieces of any
 * size: a cutter keeps the unfinished line between calls, and a budget counts what may be kept.
 * The collected lines then become one message for the user, and a failure that no phrase matches
 * is also logged.
 */
#include "linux/ssh_process.h"

#include "foundation/log.h"
#include "foundation/text.h"

#include <algorithm>

namespace nv {

namespace {

// The name of an environment entry: up to the first "=" after its first character, so the
// per-drive entries ("=C:=C:\...") keep their leading "=".
std::wstring_view EntryName(std::wstring_view entry) {
    // An entry without a later "=" counts whole as its name.
    const std::size_t equals = entry.size() > 1 ? entry.find(L'=', 1) : std::wstring_view::npos;
    return equals == std::wstring_view::npos ? entry : entry.substr(0, equals);
}

bool IsDroppedName(std::wstring_view name) {
    // Inherited values go even when this run has no askpass program; otherwise ssh could start one
    // named by the user's environment.
    static constexpr std::wstring_view kDropped[] = {L"SSH_ASKPASS", L"SSH_ASKPASS_REQUIRE", L"DISPLAY",
                                                     L"NV_INSTALLER_ASKPASS"};
    for (std::wstring_view dropped : kDropped) {
        if (EqualsIgnoringAsciiCase(name, dropped))
            return true;
    }
    return false;
}

bool LessIgnoringAsciiCase(const std::wstring& a, const std::wstring& b) {
    // Folds only ASCII letters and compares whole entries, so "path=x" and "PATH=X" rank as equal.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](wchar_t x, wchar_t y) { return AsciiUpper(x) < AsciiUpper(y); });
}

}  // namespace

// Builds the block of null-ended entries that Windows takes for a new process. A null `base`
// counts as an empty environment. The handle travels as decimal text: 0x1a4 becomes "420".
std::vector<wchar_t> BuildSshEnvironment(const wchar_t* base, std::wstring_view askpassProgram,
                                         std::uint64_t askpassHandle) {
    std::vector<std::wstring> entries;
    for (const wchar_t* p = base; p != nullptr && *p != L'\0';) {
        std::wstring_view entry(p);
        if (!IsDroppedName(EntryName(entry)))
            entries.emplace_back(entry);
        // Steps over the entry and its null; a second null there is the end of the block.
        p += entry.size() + 1;
    }
    if (!askpassProgram.empty()) {
        entries.push_back(L"SSH_ASKPASS=" + std::wstring(askpassProgram));
        // With "force" ssh asks through the program even when no DISPLAY is set.
        entries.emplace_back(L"SSH_ASKPASS_REQUIRE=force");
        entries.push_back(L"NV_INSTALLER_ASKPASS=" + std::to_wstring(askpassHandle));
    }
    // Windows expects the block sorted without regard to case, so this comes after the new entries
    // are added.
    std::stable_sort(entries.begin(), entries.end(), LessIgnoringAsciiCase);
    std::vector<wchar_t> block;
    for (const std::wstring& entry : entries) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    // An empty block still needs two nulls. With entries the last one brings the first null: "A=1"
    // ends as "A=1", null, null.
    if (entries.empty())
        block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// Fills `bytes` with the secret repeated and separated by line feeds, with none at the end: "pw"
// three times is "pw\npw\npw", 8 bytes. `secret` must not point into `bytes`, which is wiped
// first.
bool AskpassPipeBytes(std::string_view secret, int copies, std::string& bytes) {
    // Whatever the buffer held goes first, so a block given back while it grows holds no secret.
    WipeBytes(bytes.data(), bytes.size());
    bytes.clear();
    // The line feed separates copies, so a secret that holds one would be read as two; a single
    // copy may hold it. `bytes` is left empty on this failure.
    if (copies >= 2 && secret.find('\n') != std::string_view::npos)
        return false;
    // Zero or negative copies count as one, which also keeps `count - 1` from wrapping.
    const std::size_t count = static_cast<std::size_t>(std::max(copies, 1));
    // Room for every copy at once: growing by appends would free blocks that hold the secret.
    bytes.reserve(count * secret.size() + (count - 1));
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            bytes += '\n';
        bytes.append(secret);
    }
    return true;
}

bool OutputBudget::Take(std::string_view line) {
    // Subtracting avoids a sum that could overflow. A line that does not fit does not close the
    // budget: with 10 bytes left, 11 are dropped and a following line of 10 is kept.
    if (keptLines < kKeptLines && line.size() <= kKeptBytes - keptBytes) {
        ++keptLines;
        keptBytes += line.size();
        return true;
    }
    ++droppedLines;
    droppedBytes += line.size();
    return false;
}

std::string OutputBudget::DroppedNote(std::string_view what) const {
    // An empty note means that nothing was dropped.
    if (droppedLines == 0)
        return {};
    return std::string(what) + ": " + std::to_string(droppedLines) + " more lines (" +
           std::to_string(droppedBytes) + " bytes) than the installer keeps were read and not kept";
}

// Adds finished lines to `lines` without clearing it. "ab\ncd" gives "ab", and a following "e\r\n"
// gives "cde". Once it has overflowed, the cutter takes nothing more.
bool LineCutter::Take(std::string_view bytes, std::vector<std::string>& lines) {
    if (overflowed_)
        return false;
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t feed; (feed = pending_.find('\n', start)) != std::string::npos; start = feed + 1) {
        std::string line = pending_.substr(start, feed - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    // Erased once after the loop, so the rest is not moved again for each line.
    pending_.erase(0, start);
    // Only the unfinished rest is measured, so lines cut in this call are in `lines` even when it
    // returns false.
    if (pending_.size() > kSshLineLimit) {
        overflowed_ = true;
        pending_.clear();
        pending_.shrink_to_fit();
        return false;
    }
    return true;
}

// Hands over a last line that ended without a line feed; called earlier, it would split a line
// still arriving.
bool LineCutter::Rest(std::string& line) {
    if (overflowed_ || pending_.empty())
        return false;
    line = std::move(pending_);
    // A moved-from string has no promised content, so it is cleared before any reuse.
    pending_.clear();
    return true;
}

std::string ExplainSshFailure(std::int32_t exitCode, const std::vector<std::string>& lines,
                              std::string_view host, std::int32_t port) {
    std::string joined;
    for (const std::string& line : lines) {
        for (char c : line)
            joined += AsciiLower(c);
        // Ending each line keeps a phrase from matching across two lines, and means the search for
        // a line's end below finds one.
        joined += '\n';
    }
    const auto has = [&joined](std::string_view phrase) { return joined.find(phrase) != std::string::npos; };
    const std::string portText = std::to_string(port);
    const std::string label = port == 22 ? std::string(host) : std::string(host) + ":" + portText;

    // The first match decides, so the order matters: a changed identity comes before the more
    // general network phrases that may stand in the same output.
    if (has("host key verification failed") || has("remote host identification has changed") ||
        has("host key for"))
        return "The server's identity (its ssh host key) is not the one the installer remembers: it stopped "
               "there and sent nothing. If the server was reinstalled on purpose, forget it in the list and "
               "add "
               "it again.";
    if (const std::size_t denied = joined.find("permission denied"); denied != std::string::npos) {
        const std::size_t end = joined.find('\n', denied);
        // Looks only at the rest of that line, where ssh lists the methods the server accepts:
        // "(publickey,password)" means a refused login, "(publickey)" alone means keys only.
        const std::string_view rest = std::string_view(joined).substr(denied, end - denied);
        if (rest.find("password") != std::string_view::npos ||
            rest.find("keyboard-interactive") != std::string_view::npos)
            return "The server refused the user name or the password.";
        return "The server at " + label +
               " takes ssh keys only, not a password: allow password logins for this user on the server "
               "(PasswordAuthentication yes), or use another account.";
    }
    if (has("could not resolve hostname") || has("no such host"))
        return "The name " + std::string(host) + " is not known: check the address.";
    if (has("connection refused"))
        return "The server " + label + " refused the connection: is ssh running there, on port " + portText +
               "?";
    if (has("timed out"))
        return "The server " + label +
               " does not answer: check the address, the port and that the server is on.";
    if (has("no route to host") || has("network is unreachable") || has("unreachable"))
        return "There is no way to " + label + " from this computer: check the address and the network.";
    if (has("connection closed") || has("connection reset"))
        return "The server " + label + " closed the connection.";

    std::string logLine = "ssh ended with " + std::to_string(exitCode);
    // Takes the last line that is not empty, in its original case, because the message below sends
    // the user to the log.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!it->empty()) {
            logLine += ": " + *it;
            break;
        }
    }
    LogLine(logLine);
    return "The connection to the server " + label + " failed. The installer's log has what ssh said.";
}

std::string RedactSecret(std::string_view text, std::string_view secret) {
    std::string result(text);
    // An empty secret would match at every position, so the text is returned as it is.
    if (secret.empty())
        return result;
    // The search goes on after the three stars; otherwise a secret of "*" would match its own
    // replacement forever. "ab ab" with the secret "ab" becomes "*** ***".
    for (std::size_t at = result.find(secret); at != std::string::npos; at = result.find(secret, at + 3))
        result.replace(at, secret.size(), "***");
    return result;
}

}  // namespace nv
