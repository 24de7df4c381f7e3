/*
 * Runs the statement request over a real core channel that lives for one call, and looks the
 * service's owners up only when the options need them.
 */
#include "corelink/core_channel_win.h"
#include "corelink/registration_statement.h"
#include "corelink/trusted_owners.h"

namespace nv {

StatementResult AskCoreForStatement(std::string_view eMail, std::string_view nonce,
                                    const StatementOptions& options) {
    CoreChannel channel;
    return AskCoreForStatementOn(channel, eMail, nonce, options,
                                 [&options] { return TrustedOwnerSids(options.serviceName); });
}

}  // namespace nv
