#pragma once
// The account that asked for the administrator step. Windows makes the process that asked for
// consent (or the elevated installer that started the copy itself) the parent of the elevated copy,
// so the parent's token names the asking account even when an administrator of another account gave
// the consent. The elevated copy takes job files only from that account's installer folder, and only
// those that account (or the administrators) own.

#include <optional>
#include <string>
#include <vector>

namespace nv {

struct AskingAccount {
    std::string sid;         // the account's SID as text ("S-1-5-21-...")
    std::wstring jobFolder;  // its installer folder, where the runner writes job files
};

// The account of the process that started this one, when that process still runs and was started
// before this one (a parent's id may have been given to a newer process); none otherwise.
std::optional<AskingAccount> AccountThatStartedThisProcess();

// This process's own account and its installer folder, whatever test root is set: the folder the
// runner writes job files to, the one the elevated copy takes them from.
std::optional<AskingAccount> ThisAccount();

// The SID of a token's user as bytes; empty when the token cannot be read.
std::vector<unsigned char> TokenUserSid(void* token);

}  // namespace nv
