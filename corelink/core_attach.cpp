/*
 * Turns a connect and an attach into a CoreAdmission that says whether the installer was let in,
 * refused, found no core or met a channel failure. AttachAsInstaller does both steps on a channel
 * its caller owns, AttachOnce wraps it in a fresh connection, and AttachWithRetry repeats that
 * while the outcome may still change. AdmissionFromAnswer judges a good attach answer, and
 * ChannelErrorText words the failures.
 */
#include "corelink/core_attach.h"

#include "corelink/plimb/plimb_ring.h"
#include "foundation/log.h"

namespace nv {

// The values are matched to the fields of ChannelOptions by position, so reordering that struct
// would silently swap the time-outs.
ChannelOptions CoreJobOptions(std::uint32_t commandTimeoutMs) {
    return {std::wstring(kCoreChannelName), true, 10000, commandTimeoutMs, 3000};
}

std::string ChannelErrorText(const ChannelResult& result) {
    const char* sentence = nullptr;
    switch (result.code) {
        case kChannelLibraryFailure:
            // A ring found damaged, or blocked by a writer that stopped half-way, says nothing
            // about the builds.
            sentence = IsBrokenRing(result)
                           ? kBrokenChannelText
                           : "This program and the core are different builds. Update both in "
                             "the installer.";
            break;
        case kChannelRingFull:
            sentence = "The core is too busy to answer now. Try again in a moment.";
            break;
        case kChannelCannotWrite:
            sentence = "The installer could not open the core's channel on this computer.";
            break;
        default:
            // Leaves before the log line: the text is shown as it is, so no detail is lost.
            return result.text;
    }
    LogLine("core channel: " + result.text);
    return sentence;
}

CoreAdmission AdmissionFromAnswer(const AttachAnswer& answer) {
    CoreAdmission admission;
    // Must come before the attached check, or a locked core that did not attach would be refused
    // and could never be activated. The fields not set here keep their defaults, so no e-mail and
    // no chip offer is reported.
    if (answer.lock == kLockToChoose || answer.lock == kLockToType) {
        // A locked core is let in to be activated, whatever its attached flag says.
        admission.code = kAdmissionLetIn;
        admission.lock = answer.lock;
        admission.keyProtection = kKeysByPassword;
        admission.message = answer.reason;
        return admission;
    }
    if (!answer.attached) {
        admission.code = kAdmissionRefused;
        admission.message = answer.reason.empty() ? kNotLetInText : answer.reason;
        return admission;
    }
    admission.code = kAdmissionLetIn;
    // A value other than these two becomes 0, so callers never see a protection they do not know.
    // The chip offer below tests the cleaned value: protection 3 with chipCouldHold set gives 0
    // and false.
    admission.keyProtection = answer.keyProtection == kKeysInChip || answer.keyProtection == kKeysByPassword
                                  ? answer.keyProtection
                                  : 0;
    admission.chipCouldTake = admission.keyProtection == kKeysByPassword && answer.chipCouldHold;
    admission.loggedIn = answer.loggedIn;
    admission.eMail = answer.loggedIn ? answer.eMail : std::string();
    return admission;
}

CoreAdmission AttachAsInstaller(CoreConnection& channel, std::string_view eMail,
                                const ChannelOptions& options, bool adminMode,
                                const std::vector<std::wstring>& trustedOwners) {
    CoreAdmission admission;
    ConnectOptions connect;
    connect.channelName = options.channel;
    connect.global = options.global;
    connect.heartbeatTimeoutMs = options.heartbeatTimeoutMs;
    connect.adminMode = adminMode;
    if (!trustedOwners.empty()) {
        connect.serviceRequired = true;
        connect.allowedOwnerSids = trustedOwners;
    }
    const ChannelResult connected = channel.Connect(connect);
    if (!connected.Ok()) {
        if (connected.code == kChannelOwnerNotAllowed) {
            // Not the core's service: nothing more is said to it, and asking again will not help.
            LogLine("core channel: " + connected.text);
            admission.code = kAdmissionRefused;
            admission.message = connected.text;
            return admission;
        }
        // Both codes let AttachWithRetry go on; only the refusal above stops it.
        admission.code = connected.code == kChannelNoCore ? kAdmissionNotRunning : kAdmissionChannelFailure;
        admission.message = ChannelErrorText(connected);
        return admission;
    }
    AttachAnswer answer;
    const ChannelResult attached =
        channel.Attach(eMail, "", kInstallerProduct, answer, options.attachTimeoutMs, "");
    if (!attached.Ok()) {
        admission.code = kAdmissionChannelFailure;
        admission.message = ChannelErrorText(attached);
        return admission;
    }
    return AdmissionFromAnswer(answer);
}

CoreAdmission AttachOnce(std::string_view eMail, const ChannelOptions& options,
                         const CoreJobEnvironment& env) {
    const std::unique_ptr<CoreConnection> channel = env.newConnection();
    // The trusted accounts are looked up only when there is an e-mail to send.
    const std::vector<std::wstring> owners =
        eMail.empty() ? std::vector<std::wstring>() : env.trustedOwners();
    CoreAdmission admission = AttachAsInstaller(*channel, eMail, options, false, owners);
    // Runs after failures too, since AttachAsInstaller leaves the channel to its caller in every
    // case.
    channel->Disconnect();
    return admission;
}

CoreAdmission AttachWithRetry(std::string_view eMail, const ChannelOptions& options,
                              const CoreJobEnvironment& env) {
    const std::uint64_t start = env.nowMs();
    CoreAdmission admission = AttachOnce(eMail, options, env);
    while (admission.code != kAdmissionLetIn && admission.code != kAdmissionRefused) {
        // Checked before the sleep, so it limits when another round may begin, not the total time.
        // A round that starts just before 30 s can still wait out its own attach time-out of 10 s.
        if (env.nowMs() - start >= kRetryForMs)
            break;
        env.sleepMs(kRetryEveryMs);
        admission = AttachOnce(eMail, options, env);
    }
    return admission;
}

}  // namespace nv
