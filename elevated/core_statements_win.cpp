/*
 * Serves both ends of a job that brings back the core's statement. In the administrator step it
 * asks the core for the statement and decides whether the pairing may be kept for the account that
 * asked. In the window copy, RunCoreJobWithRegistration puts a nonce into a core job, runs it and
 * reads the statement back against that same nonce, for the keeper and the shared HandedStatement.
 */
#include <windows.h>

#include "admin/admin_paths.h"
#include "elevated/core_statements.h"
#include "corelink/current_user.h"
#include "corelink/door_keeper.h"
#include "corelink/registration_statement.h"
#include "foundation/encoding.h"
#include "foundation/random.h"

namespace nv {

StatementResult RequestCoreStatement(const std::string& eMail, const std::string& nonce) {
    StatementOptions options;  // the core service "NorvaleCore" on "ba-core", its owners checked
    return RepeatStatementRequest([&] { return AskCoreForStatement(eMail, nonce, options); }, GetTickCount64,
                                  [](std::uint32_t ms) { Sleep(ms); });
}

std::string CheckJobPerson(const Job& job, const std::wstring& jobPath, const Locations& locations) {
    const Json* person = job.Find("person");
    if (person == nullptr || !person->IsString() || person->text.empty())
        return "the installer that asked did not say which Windows account it runs as.";
    const std::string self = CurrentUserSidText();
    if (self.empty())
        return "the administrator step could not read its own Windows account.";
    // The two differ when the consent came from an administrator's other account, since this
    // process then runs under that account's SID.
    if (self != person->text)
        return "administrator permission was given by another Windows account than the one running the "
               "installer, so the pairing cannot be kept for that account. Run the installer as an "
               "administrator from the account that uses Norvale to keep it.";
    // Only the job's direct parent folder counts: a job in a subfolder is refused, and so is a
    // bare file name.
    const std::size_t slash = jobPath.find_last_of(L"\\/");
    if (slash == std::wstring::npos || locations.installer.empty() ||
        !IsSameFullPath(jobPath.substr(0, slash), locations.installer))
        return "the job is not in this Windows account's own installer folder.";
    return {};
}

DoorStep StatementDoorStep(const Locations& locations, const std::string& reason) {
    return DoorStepFor(locations, reason);
}

std::string NewLocalNonce() {
    std::uint8_t bytes[16];
    if (!FillRandom(bytes, sizeof bytes))
        return {};
    // The prefix's 12 characters and 16 bytes as 32 digits make the 44 of kLocalNonceLength.
    return "nvi-offline-" + EncodeHex(bytes, sizeof bytes);
}

Result RunCoreJobWithRegistration(const Job& job, const std::function<Result(const Job&)>& runner,
                                  const std::function<std::string()>& nonceFunction,
                                  const std::shared_ptr<HandedStatement>& handed,
                                  const StatementKeeper& keeper) {
    const bool isCore = IsCoreApplyOrStart(job);
    std::string nonce = isCore && nonceFunction ? nonceFunction() : std::string();
    bool offlineOnly = false;
    if (nonce.empty() && isCore && keeper) {
        nonce = NewLocalNonce();
        // Stays false when no random bytes could be had; the job then runs without a nonce.
        offlineOnly = !nonce.empty();
    }
    Job copy = job;
    if (!nonce.empty() && isCore)
        copy.Set("nonce", Json::FromText(nonce));
    Result result = runner(copy);
    if (!nonce.empty()) {
        StatementResult read = ReadCoreJobStatement(result, nonce);
        // The keeper goes first, because the move into "handed" below may leave "read" empty.
        if (keeper && read.status == StatementStatus::Signed)
            keeper(read);
        if (handed) {
            handed->offlineOnly = offlineOnly;
            handed->asked = !offlineOnly;
            handed->nonce = offlineOnly ? std::string() : nonce;
            if (!offlineOnly)
                handed->result = std::move(read);
        }
    }
    return result;
}

}  // namespace nv
