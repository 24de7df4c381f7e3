/*
 * Carries one statement request through a channel in a fixed order: connect, attach, check the
 * answer, send the nonce, disconnect, then judge what came back. Each refusal returns at once with
 * its own status and text, so a core that is locked, older or did not let the installer in does
 * not receive the nonce. The statement is filled in place inside the result and leaves here only
 * when the request succeeded, the command completed with outcome 0, and the nonce and signature
 * pass.
 */
#include "corelink/registration_statement.h"

#include "corelink/core_attach.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace nv {

namespace {

// Zero-fills the bytes before clearing: clear() alone sets the length to 0 and can leave the
// characters in the buffer.
void WipeSecret(CoreStatement& statement) {
    WipeBytes(statement.pairingSecret.data(), statement.pairingSecret.size());
    statement.pairingSecret.clear();
}

// The statement stays default-built, so a failed request hands back a status and a text but none
// of the core's fields.
StatementResult Status(StatementStatus status, std::string message) {
    StatementResult result;
    result.status = status;
    result.message = std::move(message);
    return result;
}

}  // namespace

ConnectOptions ConnectOptionsForStatement(const StatementOptions& options,
                                          const std::function<std::vector<std::wstring>()>& trustedOwners) {
    ConnectOptions connect;
    connect.channelName = options.channelName;
    connect.global = options.global;
    connect.heartbeatTimeoutMs = options.heartbeatTimeoutMs;
    connect.adminMode = options.adminMode;
    connect.serviceRequired = options.serviceRequired;
    if (options.serviceRequired) {
        connect.allowedOwnerSids = options.allowedOwnerSids;
        // The options' own list replaces the looked-up one instead of adding to it. The function
        // is tested first because calling an empty std::function throws.
        if (connect.allowedOwnerSids.empty() && trustedOwners)
            connect.allowedOwnerSids = trustedOwners();
    }
    return connect;
}

StatementResult AskCoreForStatementOn(CoreConnection& channel, std::string_view eMail, std::string_view nonce,
                                      const StatementOptions& options,
                                      const std::function<std::vector<std::wstring>()>& trustedOwners) {
    const ChannelResult connected = channel.Connect(ConnectOptionsForStatement(options, trustedOwners));
    if (!connected.Ok()) {
        channel.Disconnect();
        if (connected.code == kChannelOwnerNotAllowed) {
            LogLine("registration: " + connected.text);
            return Status(StatementStatus::OwnerNotTrusted, kStatementOwnerText);
        }
        // Only with serviceRequired does an absent channel mean a stopped service; otherwise the
        // channel's own text is passed on.
        if (connected.code == kChannelNoCore)
            return Status(StatementStatus::NotRunning,
                          options.serviceRequired ? kStatementNotRunningText : ChannelErrorText(connected));
        return Status(StatementStatus::ChannelFailure, ChannelErrorText(connected));
    }
    // An ok result from Attach is not yet consent: whether the core let the installer in, and
    // whether it is locked, stands in the answer.
    AttachAnswer answer;
    const ChannelResult attached =
        channel.Attach(eMail, "", kInstallerProduct, answer, options.attachTimeoutMs, "");
    if (!attached.Ok()) {
        channel.Disconnect();
        return Status(StatementStatus::ChannelFailure, ChannelErrorText(attached));
    }
    // A locked core may also refuse the attach: the lock is what the user has to act on.
    if (answer.lock != 0) {
        channel.Disconnect();
        return Status(StatementStatus::Locked, kStatementLockedText);
    }
    if (!answer.attached) {
        channel.Disconnect();
        return Status(StatementStatus::NotLetIn, answer.reason.empty() ? kNotLetInText : answer.reason);
    }
    if (!CoreTakesCommand(answer, ExtendedCommand::SignStatement)) {
        channel.Disconnect();
        return Status(StatementStatus::OlderCore, kStatementOlderText);
    }
    StatementResult result;
    bool received = false;
    CommandCompleted completed;
    const ChannelResult requested =
        channel.RequestStatement(nonce, result.statement, received, completed, options.statementTimeoutMs);
    // The channel is let go before the outcome is judged, so none of the returns below has to do
    // it.
    channel.Disconnect();
    if (!requested.Ok()) {
        // The statement went in by reference, so it may hold a secret even though the request
        // failed.
        WipeSecret(result.statement);
        return Status(StatementStatus::ChannelFailure, ChannelErrorText(requested));
    }
    if (completed.outcome != 0 || !received) {
        WipeSecret(result.statement);
        return Status(StatementStatus::NotSigned,
                      completed.reason.empty() ? kNotSignedText : completed.reason);
    }
    // A statement for another nonce (a stale or injected answer) or without a signature is no
    // statement: nothing of it, its door pairing least of all, may be used.
    if (result.statement.nonce != nonce || result.statement.signature.empty()) {
        LogLine(result.statement.nonce != nonce ? "registration: the core signed another nonce"
                                                : "registration: the core's statement is not signed");
        WipeSecret(result.statement);
        return Status(StatementStatus::NotSigned, kNotSignedText);
    }
    result.status = StatementStatus::Signed;
    return result;
}

}  // namespace nv
