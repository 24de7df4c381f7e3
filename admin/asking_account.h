#pragma once
// The account that asked for the administrator step. Windows makes the process that asked for
// consent (or the elevated installer that started the copy itself) the parent of the elevated copy,
// so the parent's token names the asking account even when an administrator of another account gave
// the consent. The elevated copy takes job files and downloads only from that account's installer
// folder, and only those that account (or the administrators) own.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nv {

struct AskingAccount {
    std::string sid;         // the account's SID as text ("S-1-5-21-...")
    std::wstring jobFolder;  // its installer folder, where the runner writes job files
    // Its downloads folder, where its installer put what the administrator step installs.
    std::wstring Downloads() const { return jobFolder + L"\\downloads"; }
};

// The account of the process that started this one, when that process still runs and was started
// before this one (a parent's id may have been given to a newer process); none otherwise. Its token
// is only read for its user, which an administrator may do with another account's process. None
// with `failure` set when the debug privilege could not be turned off again: the caller ends then.
std::optional<AskingAccount> AccountThatStartedThisProcess(std::string& failure);

// Puts the privileges of a token back to `before` (a TOKEN_PRIVILEGES); true when all were put back.
using PrivilegePutBack = std::function<bool(void* token, const void* before)>;

// Runs `open` (true when it opened); when Windows refuses it (access denied), runs it once more
// with this process's debug privilege enabled for that one call (an administrator holds it
// disabled), then puts the privilege back as it was; the last error is the open's. False, with
// `failure` set, only when the privilege could not be put back. `putBack` empty: the real one.
bool OpenWithDebugPrivilegeIfRefused(const std::function<bool()>& open, std::string& failure,
                                     const PrivilegePutBack& putBack = {});

// The account of a SID and its installer folder: this process's own folder for its own SID; for
// any other account, the folder in that account's profile that the machine's profile list names
// (another account's token would have to be impersonated to ask Windows for its known folder).
std::optional<AskingAccount> AccountOfSid(const std::string& sid);

// This process's own account and its installer folder, whatever test root is set: the folder the
// runner writes job files to, the one the elevated copy takes them from.
std::optional<AskingAccount> ThisAccount();

// The SID of a token's user as bytes; empty when the token cannot be read.
std::vector<unsigned char> TokenUserSid(void* token);

// The owner of an open file or folder (opened with READ_CONTROL) as a SID text; empty when it
// cannot be read.
std::string FileOwnerSidText(void* handle);
// Reads the owner of an open file or folder; empty: FileOwnerSidText. Tests give their own, since
// Wine reads every file back as owned by its one user.
using OwnerReader = std::function<std::string(void* handle)>;

}  // namespace nv
