// The kept sign-in: the account's e-mail and refresh token, sealed for this Windows user on this
// computer (session.bin in the installer folder). Files of older installers, protected with the
// system's data protection instead, are still read and are sealed on their first read.
#pragma once

#include <optional>
#include <string>

namespace nv {

inline constexpr char kSessionContext[] = "Norvale.Installer.Session";

struct SavedSession {
    std::string email;
    std::string refreshToken;
};

// Seals {"email","refreshToken"} and replaces the file atomically; false when nothing was written.
bool WriteSessionFile(const std::wstring& path, const SavedSession& session);

// The record, when the file opens (sealed or of the older form) and holds a refresh token.
std::optional<SavedSession> ReadSessionFile(const std::wstring& path);

}  // namespace nv
