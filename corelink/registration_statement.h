// The core's registration statement, asked for over the core service's channel: the core signs
// its identity and keys together with a one-use nonce from the account API. The request is made
// with administrator rights only, and only of a channel the core's service owns; what comes back
// counts as signed only when it carries the nonce asked for, byte for byte, and a signature.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "corelink/core_connection.h"
#include "corelink/core_statement.h"

namespace nv {

struct StatementOptions {
    std::wstring channelName{kCoreChannelName};
    bool global = true;
    // The core must be the Windows service: its runtime block must be owned by an allowed owner,
    // and an absent channel is reported as the service not running.
    bool serviceRequired = true;
    std::wstring serviceName = L"NorvaleCore";
    std::vector<std::wstring> allowedOwnerSids;  // empty: TrustedOwnerSids(serviceName)
    std::uint32_t attachTimeoutMs = 10000;
    std::uint32_t statementTimeoutMs = 30000;
    std::uint32_t heartbeatTimeoutMs = 3000;
    bool adminMode = true;
};

inline constexpr const char* kNotSignedText = "The core did not sign its registration.";
inline constexpr const char* kStatementOwnerText =
    "What answers on the core's channel is not the core service, so it was not asked to register.";
inline constexpr const char* kStatementNotRunningText =
    "The core service is not running on this computer, so the core was not asked to register.";
inline constexpr const char* kStatementLockedText =
    "The core is locked: it is registered once it is activated.";
inline constexpr const char* kStatementOlderText =
    "This core is older and cannot be registered: update it, then register it.";

// The connect options of a statement request; the owner list is filled only with serviceRequired,
// from the options' own list or else from `trustedOwners`.
ConnectOptions ConnectOptionsForStatement(const StatementOptions& options,
                                          const std::function<std::vector<std::wstring>()>& trustedOwners);

// One statement request on the given unconnected connection; it is disconnected before this
// returns.
StatementResult AskCoreForStatementOn(CoreConnection& channel, std::string_view eMail, std::string_view nonce,
                                      const StatementOptions& options,
                                      const std::function<std::vector<std::wstring>()>& trustedOwners);

// The same over the real channel, with TrustedOwnerSids of the options' service. Windows only.
StatementResult AskCoreForStatement(std::string_view eMail, std::string_view nonce,
                                    const StatementOptions& options);

}  // namespace nv
