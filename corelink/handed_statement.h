// The handed form of a signed statement: one line of text (Base64 of compact JSON) in which the
// administrator step hands a statement back to the window's copy, and a Linux server's script
// prints one. The pairing secret never travels in it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "corelink/core_statement.h"

namespace nv {

// What the administrator step handed back for a registration during a core install or start; the
// next registration of this computer's core takes it and uses it once.
struct HandedStatement {
    bool asked = false;  // a statement was requested with the account's nonce
    std::string nonce;   // that nonce; empty when none was asked
    StatementResult result;
    bool offlineOnly = false;  // only a local nonce was used, for the offline door's pairing
};

// The longest handed statement the reader takes, in bytes after trimming.
inline constexpr std::size_t kMaxHandedStatementBytes = 1048576;

// Empty when it cannot be encoded.
std::string WriteHandedStatement(const CoreStatement& statement);

// True when the text is a readable, signed statement; `out` is written only then. Otherwise
// `error` says why.
bool ReadHandedStatement(std::string_view text, CoreStatement& out, std::string& error);

}  // namespace nv
