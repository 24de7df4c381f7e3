#pragma once
// The core's registration statement in the administrator step: asked for over the core service's
// channel after a "core-statement" job or after a core install or start that carries a nonce, its
// offline-door pairing kept for the user who asked, and handed back in the result file; and the
// window copy's side that reads it back, checks its nonce and keeps it for the registration.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "admin/jobs.h"
#include "corelink/core_statement.h"
#include "corelink/handed_statement.h"
#include "foundation/locations.h"
#include "foundation/result.h"

namespace nv {

class ServiceControl;

// (eMail, nonce): the core's statement for the nonce.
using JobStatementSigner = std::function<StatementResult(const std::string& eMail, const std::string& nonce)>;

// How long the administrator step keeps asking a core that is not running yet or not reachable.
inline constexpr std::uint32_t kStatementRetryForMs = 30000;
inline constexpr std::uint32_t kStatementRetryEveryMs = 1000;
// "nvi-offline-" and 32 lower-case hexadecimal digits.
inline constexpr std::size_t kLocalNonceLength = 44;

// The administrator step's signer: the core service's statement over the channel, asked again
// every second for 30 s while the core is not running or the channel fails. Windows only.
StatementResult RequestCoreStatement(const std::string& eMail, const std::string& nonce);
// The retry rule of RequestCoreStatement over a given request, clock and sleep.
StatementResult RepeatStatementRequest(const std::function<StatementResult()>& ask,
                                       const std::function<std::uint64_t()>& nowMs,
                                       const std::function<void(std::uint32_t)>& sleepMs);

// Hands the statement's pairing to the door step (when it has one) and wipes the secret. Gives the
// door step's sentence, or empty.
std::string KeepDoorFromStatement(CoreStatement& statement, const DoorStep& doorStep);

// The administrator step's door step: keeps the pairing in the folders' offline-door file, or, with
// a reason, keeps nothing and says why. Windows only.
DoorStep StatementDoorStep(const Locations& locations, const std::string& reason);

// Why the pairing may not be kept for the user the job names (lower case, to follow "The offline
// door's pairing was not kept: "); empty when it may. Windows only.
std::string CheckJobPerson(const Job& job, const std::wstring& jobPath, const Locations& locations);

// The hooks after ExecuteJob in the elevated copy.
Result AnswerStatementJob(const Job& job, Result result, const JobStatementSigner& signer,
                          const DoorStep& doorStep);
Result AddStatementAfterCoreJob(const Job& job, Result result, ServiceControl& control,
                                const JobStatementSigner& signer, const DoorStep& doorStep);

// The window copy's readers: status 0 only for a readable statement signed for `nonce`.
StatementResult ReadStepStatement(const Result& result, const std::string& nonce);
StatementResult ReadCoreJobStatement(const Result& result, const std::string& nonce);

// A fresh local nonce for the offline door alone. Windows only.
std::string NewLocalNonce();

// Windows only. Runs a core install or start with the account's nonce (or, signed out and with a keeper, a
// local one) and fills `handed` from the statement that comes back. Gives the job's result unchanged.
Result RunCoreJobWithRegistration(const Job& job, const std::function<Result(const Job&)>& runner,
                                  const std::function<std::string()>& nonceFunction,
                                  const std::shared_ptr<HandedStatement>& handed,
                                  const StatementKeeper& keeper);

}  // namespace nv
