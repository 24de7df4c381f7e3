// The rules of the core sign-in and sign-out: the request body, the mapping of the API's answer,
// the wait for a core that is still connecting, and the user texts. No system call here, so these
// rules are tested natively too.
#include "account/core_sign_in.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "account/json_body.h"
#include "account/texts.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace nv {

namespace {

// A member of another JSON type counts as missing.
std::string StringOf(const std::optional<Json>& body, std::string_view name) {
    // A body that did not parse is handled like one without the member, so callers need no check
    // of their own.
    if (!body || !body->IsObject())
        return {};
    const Json* member = body->Find(name);
    return member && member->IsString() ? member->text : std::string();
}

// The steady clock does not jump when the system time is set, which would stretch or cut a wait.
// Just differences between two readings mean anything.
std::uint64_t SteadyMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// The cancel flag is optional; without one the wait cannot be stopped this way.
bool Cancelled(const CoreWaitOptions& options) {
    return options.cancel && options.cancel->load();
}

// Callers pass the end of a sentence, full stop included.
std::string StillSignedIn(std::string_view why) {
    return FillPlaceholder(texts::kCoreStillSignedIn, "why", why);
}

}  // namespace

std::string MakeCoreSignInBody(std::string_view workstationId, bool onlyIfNobody) {
    JsonBody body;
    body.AddText("workstationId", workstationId);
    // The flag is left out when not wanted, not sent as false.
    if (onlyIfNobody)
        body.AddBool("onlyIfNobody", true);
    return body.Take();
}

// signIn and onlyIfNobody must be those of the request that was sent, because an outcome is
// accepted only when it fits them.
CoreSignInResult MapCoreSignInAnswer(const Auth& auth, const HttpAnswer& answer, bool signIn,
                                     bool onlyIfNobody) {
    const std::string area = signIn ? "core sign-in" : "core sign-out";
    CoreSignInResult result;
    // A 2xx status does not yet mean that the core did it: a refusal by the core arrives here too,
    // as the outcome "refused".
    if (answer.status >= 200 && answer.status <= 299) {
        std::optional<Json> body = Json::Parse(answer.body);
        std::string outcome = StringOf(body, "outcome");
        if (outcome == "refused") {
            result.kind = CoreSignInKind::Refused;
            result.reason = StringOf(body, "reason");
            result.error = StringOf(body, "error");
        } else if (outcome == "already_signed_in" && signIn && onlyIfNobody) {
            result.kind = CoreSignInKind::AlreadySignedIn;
            result.signedInBy = StringOf(body, "signedInBy");
            result.error = StringOf(body, "error");
        } else if (outcome == "signed_in" && signIn) {
            result.kind = CoreSignInKind::SignedIn;
        } else if (outcome == "signed_out" && !signIn) {
            result.kind = CoreSignInKind::SignedOut;
        } else {
            // Takes in outcomes that do not fit the request, such as "signed_out" after a sign-in,
            // and bodies without a readable outcome, where the reason stays empty.
            result.kind = CoreSignInKind::Failed;
            result.reason = outcome;
            LogLine(area + ": an answer this build does not take: " + outcome);
        }
        return result;
    }
    std::string message;
    std::string reason;
    // Comes before the mapping by status and reason, so its message is kept. Both Describe
    // functions show a Failed result's message ahead of the server's own error.
    if (CheckInstallerCallFailure(auth, answer, &message, &reason)) {
        result.kind = CoreSignInKind::Failed;
        result.message = std::move(message);
        result.reason = std::move(reason);
        return result;
    }
    if (answer.status == 0) {
        result.kind = CoreSignInKind::Unreachable;
        // DescribeCoreSignOut later compares the message with this same certificate constant, so
        // the two places must change together.
        result.message = answer.certificateRejected ? kCertificateNotKnownText : texts::kUnreachable;
        return result;
    }
    std::optional<Json> body = Json::Parse(answer.body);
    result.reason = StringOf(body, "reason");
    result.error = StringOf(body, "error");
    // The order matters: 401 wins over any reason, and a 404 is NotOffered only without a reason.
    // A 404 carrying "not_registered" goes on to the checks below.
    if (answer.status == 401) {
        result.kind = CoreSignInKind::SignInAgain;
    } else if (answer.status == 404 && result.reason.empty()) {
        result.kind = CoreSignInKind::NotOffered;
    } else if (result.reason == "not_registered") {
        result.kind = CoreSignInKind::NotRegistered;
    } else if (result.reason == "core_revoked") {
        result.kind = CoreSignInKind::Revoked;
    } else if (result.reason == "not_owner") {
        result.kind = CoreSignInKind::NotOwner;
    } else if (result.reason == "core_offline" && signIn) {
        // The one kind on which WaitForCoreToConnect tries again. For a sign-out the same reason
        // ends as Failed.
        result.kind = CoreSignInKind::CoreOffline;
    } else if (result.reason == "no_answer") {
        result.kind = CoreSignInKind::CoreDidNotAnswer;
    } else {
        result.kind = CoreSignInKind::Failed;
    }
    // Runs after the kind is chosen, so it replaces just the reason: a 503 with "no_answer" and no
    // error text stays CoreDidNotAnswer but carries "server_503". DescribeCoreSignIn looks for
    // that prefix.
    if (answer.status >= 500 && result.error.empty())
        result.reason = "server_" + std::to_string(answer.status);
    std::string line = area + ": the API answered " + std::to_string(answer.status);
    if (!result.reason.empty())
        line += " " + result.reason;
    LogLine(line);
    return result;
}

// Calls signIn at once and repeats it after each interval while the core is offline; another kind
// of result ends the wait. It blocks the calling thread throughout.
CoreSignInResult WaitForCoreToConnect(const std::function<CoreSignInResult()>& signIn,
                                      const CoreWaitOptions& options) {
    // Clock and sleep can be replaced, but they belong together: a sleep that does not move the
    // clock forward would keep the inner loop from ending.
    auto tick = [&options] { return options.tick ? options.tick() : SteadyMs(); };
    auto sleep = [&options](std::uint32_t ms) {
        if (options.sleep)
            options.sleep(ms);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    // Taken before the first call, so elapsedMs includes that call while the waiting limit does
    // not.
    const std::uint64_t start = tick();
    CoreSignInResult result = signIn();
    bool counting = false;
    std::uint64_t first = 0;
    while (result.kind == CoreSignInKind::CoreOffline) {
        std::uint64_t now = tick();
        if (!counting) {
            first = now;  // the total counts from the end of the first call
            counting = true;
        }
        // With a total of 0 this ends after the first call and returns its CoreOffline result.
        if (now - first >= options.totalMs)
            break;
        bool stopped = false;
        const std::uint64_t deadline = now + options.intervalMs;
        // The interval is slept in slices so that a cancel is noticed and progress shown along the
        // way, not just between calls.
        while (now < deadline) {
            if (Cancelled(options)) {
                stopped = true;
                break;
            }
            if (options.progress) {
                // Capped at the total, so a display never runs past its end.
                options.progress(
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(now - first, options.totalMs)),
                    options.totalMs);
            }
            // The last slice is shortened to hit the deadline: an interval of 1000 with a poll of
            // 300 sleeps 300, 300, 300 and 100.
            sleep(static_cast<std::uint32_t>(std::min<std::uint64_t>(options.pollMs, deadline - now)));
            now = tick();
            // Running out of time here still leads to one last signIn below. With a total of
            // 10000, an interval of 4000, a poll of 500 and instant calls, signIn runs at 0, 4000,
            // 8000 and 10000.
            if (now - first >= options.totalMs)
                break;
        }
        // The flag is read again because it may have been set during the last slice. A fresh
        // result drops the reason and error of the offline answer.
        if (stopped || Cancelled(options)) {
            result = CoreSignInResult();
            result.kind = CoreSignInKind::StoppedWaiting;
            break;
        }
        result = signIn();
    }
    // Set on every way out of the loop, stopped waits included.
    result.elapsedMs = static_cast<std::uint32_t>(tick() - start);
    return result;
}

// Whole seconds, rounded down: 2999 shows as 2.
std::string DescribeCoreWaiting(std::uint32_t ms) {
    return FillPlaceholder(texts::kCoreWaiting, "n", std::to_string(ms / 1000));
}

// An empty host stands for the core on this computer.
std::string DescribeCore(std::string_view host) {
    return host.empty() ? std::string(texts::kCoreHere) : FillPlaceholder(texts::kCoreOnHost, "host", host);
}

std::string DescribeCoreSignIn(const CoreSignInResult& result, std::string_view core) {
    auto named = [core](const char* text) { return FillPlaceholder(text, "core", core); };
    switch (result.kind) {
        case CoreSignInKind::SignedIn:
            return named(texts::kCoreSignedIn);
        case CoreSignInKind::AlreadySignedIn:
            if (result.signedInBy == "you")
                return named(texts::kCoreSignedInAsYou);
            if (result.signedInBy == "another_person")
                return named(texts::kCoreSignedInByOther);
            // A value other than the two above, empty included, gets the text that does not say
            // who it is.
            return named(texts::kCoreSomeoneSignedIn);
        case CoreSignInKind::SignedOut:
            return texts::kCoreNotSignedIn;
        case CoreSignInKind::Refused:
            // Known reasons have their own texts and win over the error text sent with the
            // refusal, which in turn wins over the general one.
            if (result.reason == "core_locked")
                return texts::kCoreLocked;
            if (result.reason == "not_ready")
                return texts::kCoreNotReady;
            if (!result.error.empty())
                return FillPlaceholder(texts::kCoreRefusedWith, "reason", result.error);
            return texts::kCoreRefused;
        case CoreSignInKind::NotRegistered:
            return texts::kCoreNotRegistered;
        case CoreSignInKind::Revoked:
            return texts::kCoreRevoked;
        case CoreSignInKind::NotOwner:
            return texts::kCoreNotOwner;
        case CoreSignInKind::CoreOffline:
            return texts::kCoreOffline;
        case CoreSignInKind::CoreDidNotAnswer:
            return texts::kCoreNoAnswer;
        case CoreSignInKind::SignInAgain:
            return texts::kCoreSignInAgain;
        case CoreSignInKind::NotOffered:
            return texts::kCoreSignInNotOffered;
        case CoreSignInKind::Failed:
            // From most to least specific. The "server_" prefix can be tested last because
            // MapCoreSignInAnswer sets it only when there is no error text.
            if (!result.message.empty())
                return result.message;
            if (!result.error.empty())
                return result.error;
            if (result.reason.rfind("server_", 0) == 0)
                return texts::kCoreServerBusy;
            return texts::kCoreNotSignedIn;
        case CoreSignInKind::Unreachable:
            return result.message.empty() ? std::string(texts::kUnreachable) : result.message;
        case CoreSignInKind::NoWorkstationId:
            return texts::kCoreNoId;
        case CoreSignInKind::StoppedWaiting:
            return texts::kCoreStoppedWaiting;
    }
    // The switch has no default, so a compiler with switch warnings on can point out a new kind
    // that has no text yet.
    return {};
}

std::string DescribeCoreSignOut(const CoreSignInResult& result) {
    switch (result.kind) {
        case CoreSignInKind::SignedOut:
            return texts::kCoreSignedOut;
        case CoreSignInKind::Refused:
            return result.error.empty() ? std::string(texts::kCoreDidNotSignOut) : result.error;
        // With the core not registered or revoked, the user is told there was nothing to sign out,
        // not that it failed.
        case CoreSignInKind::NotRegistered:
        case CoreSignInKind::Revoked:
            return texts::kCoreNothingToSignOut;
        case CoreSignInKind::NotOwner:
            return texts::kCoreNotOwner;
        case CoreSignInKind::CoreDidNotAnswer:
            return StillSignedIn("the core did not answer Norvale in time.");
        case CoreSignInKind::SignInAgain:
            return StillSignedIn("the installer's sign-in was not accepted.");
        case CoreSignInKind::NotOffered:
            return texts::kCoreSignOutNotOffered;
        case CoreSignInKind::Unreachable:
            // The certificate text is shown whole because it names another cause than the sentence
            // below; other messages of this kind are replaced by that sentence.
            if (result.message == kCertificateNotKnownText)
                return result.message;
            return StillSignedIn("the Norvale server could not be reached.");
        case CoreSignInKind::NoWorkstationId:
            return StillSignedIn("its id on this computer could not be read.");
        // Takes Failed and the kinds that belong to a sign-in, such as CoreOffline, which
        // MapCoreSignInAnswer does not give for a sign-out.
        default:
            if (!result.message.empty())
                return result.message;
            if (!result.error.empty())
                return result.error;
            return StillSignedIn("Norvale did not sign it out.");
    }
}

// Uses the same words for a person's sign-in as DescribeServerCore does for a live entry. Empty
// means that the result does not tell who is signed in, and callers must expect it.
std::string DescribeSignedInState(const CoreSignInResult& result) {
    if (result.kind == CoreSignInKind::SignedIn)
        return "Signed in as you";
    if (result.kind == CoreSignInKind::AlreadySignedIn) {
        if (result.signedInBy == "you")
            return "Signed in as you";
        if (result.signedInBy == "another_person")
            return "Signed in by another person";
        return "Someone is signed in";
    }
    if (result.kind == CoreSignInKind::CoreOffline)
        return "Nobody is signed in";
    return {};
}

}  // namespace nv
