/*
 * Cleans and checks a core name, then carries it to the running core. NameCore runs the check
 * first, opens a connection only for a name that passes, and uses ConnectForCoreJob, which maps
 * connect and attach failures to job kinds. The attach answer then decides whether the name frame
 * is sent. Text is trimmed and measured in UTF-16 but compared and sent as UTF-8. Once a
 * connection exists, each return path of NameCore goes through Disconnect.
 */
#include "corelink/core_name.h"

#include <memory>

#include "foundation/log.h"
#include "foundation/text.h"

namespace nv {
namespace {

bool IsNameSpace(char16_t unit) {
    if ((unit >= 0x09 && unit <= 0x0D) || unit == 0x20 || unit == 0x85 || unit == 0xA0)
        return true;
    // Units up to U+00FF are settled by the list above, so the system's tables decide only the
    // higher ones and both builds agree on Latin-1.
    return unit > 0xFF && IsSystemSpace(unit);
}

std::u16string TrimName(std::string_view name) {
    const std::u16string wide = Utf8ToUtf16(name);
    std::size_t begin = 0;
    std::size_t end = wide.size();
    // The begin < end test stops the scan at the end of an all-blank name, which comes out empty.
    while (begin < end && IsNameSpace(wide[begin]))
        ++begin;
    while (end > begin && IsNameSpace(wide[end - 1]))
        --end;
    return wide.substr(begin, end - begin);
}

}  // namespace

#ifndef NV_WINDOWS
bool IsSystemSpace(char16_t unit) {
    return unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 || unit == 0x2029 ||
           unit == 0x202F || unit == 0x205F || unit == 0x3000;
}
#endif

std::string CheckCoreName(std::string_view name, std::string& trimmed) {
    const std::u16string wide = TrimName(name);
    trimmed = Utf16ToUtf8(wide);
    if (wide.size() > kMaxCoreNameUnits)
        return "The name has up to 80 characters.";
    // Runs on the trimmed text: a tab at the end is gone by now, while one inside, below 0x20, is
    // refused.
    for (char16_t unit : wide) {
        if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F))
            return "The name cannot hold control characters.";
    }
    return {};
}

std::string ChangedCoreName(std::string_view name, std::string_view other) {
    std::string mine = Utf16ToUtf8(TrimName(name));
    const std::string theirs = Utf16ToUtf8(TrimName(other));
    // An emptied name answers an empty string too, just as an unchanged one does.
    return mine == theirs ? std::string() : mine;
}

bool ConnectForCoreJob(CoreConnection& channel, std::string_view eMail, const ChannelOptions& options,
                       const CoreJobEnvironment& env, AttachAnswer& answer, CoreJobOutcome& failed) {
    ConnectOptions connect;
    connect.channelName = options.channel;
    connect.global = options.global;
    connect.heartbeatTimeoutMs = options.heartbeatTimeoutMs;
    if (!eMail.empty()) {
        // The account's e-mail goes only to the core's own service.
        connect.serviceRequired = true;
        connect.allowedOwnerSids = env.trustedOwners();
    }
    const ChannelResult connected = channel.Connect(connect);
    // Tested before the general failure, which would otherwise report this code as
    // kJobChannelFailure.
    if (connected.code == kChannelOwnerNotAllowed) {
        // Not the core's service: as for an attach, nothing more is said to it, and asking again
        // will not help.
        LogLine("core channel: " + connected.text);
        failed.kind = kJobNotLetIn;
        failed.message = connected.text;
        return false;
    }
    if (!connected.Ok()) {
        failed.kind = connected.code == kChannelNoCore ? kJobNotRunning : kJobChannelFailure;
        failed.message = ChannelErrorText(connected);
        return false;
    }
    const ChannelResult attached =
        channel.Attach(eMail, "", kInstallerProduct, answer, options.attachTimeoutMs, "");
    // Ok means only that the attach was answered; whether the core is locked or refuses stands in
    // answer and is left to the caller.
    if (!attached.Ok()) {
        failed.kind = kJobChannelFailure;
        failed.message = ChannelErrorText(attached);
        return false;
    }
    return true;
}

CoreJobOutcome NameCore(std::string_view eMail, std::string_view name, const ChannelOptions& options,
                        const CoreJobEnvironment& env) {
    CoreJobOutcome outcome;
    std::string trimmed;
    if (std::string error = CheckCoreName(name, trimmed); !error.empty()) {
        outcome.kind = kJobNotTaken;
        outcome.message = std::move(error);
        return outcome;
    }
    const std::unique_ptr<CoreConnection> channel = env.newConnection();
    AttachAnswer answer;
    if (!ConnectForCoreJob(*channel, eMail, options, env, answer, outcome)) {
        channel->Disconnect();
        return outcome;
    }
    // The lock comes first because a locked core may also answer not attached, and that would read
    // as a refusal.
    if (answer.lock != kLockOpen) {
        outcome = {kJobLocked, "The core is locked: it takes its name once it is activated."};
    } else if (!answer.attached) {
        outcome = {kJobNotLetIn, answer.reason.empty() ? kNotLetInText : answer.reason};
    } else if (answer.extendedCommands < kFirstNamingCore) {
        outcome = {
            kJobOlderCore,
            "This core is older and cannot be named from here: rename it in the arena's Settings after "
            "an update."};
    } else {
        Frame frame = BuildNameFrame(trimmed);
        CommandCompleted completed;
        const ChannelResult called = channel->Call(frame, completed, options.commandTimeoutMs);
        if (!called.Ok()) {
            outcome = {kJobChannelFailure, ChannelErrorText(called)};
        } else if (completed.outcome == 0) {
            outcome = {kJobDone, completed.reason.empty() ? "The core has its name." : completed.reason};
        } else {
            outcome = {kJobNotTaken,
                       completed.reason.empty() ? "The core did not take the name." : completed.reason};
        }
    }
    channel->Disconnect();
    return outcome;
}

}  // namespace nv
