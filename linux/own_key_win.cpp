#include <windows.h>
#include <aclapi.h>
#include <wincrypt.h>

#include "linux/own_key.h"

#include "account/json_body.h"
#include "corelink/current_user.h"
#include "foundation/device_key.h"
#include "foundation/file_handles.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/path_compare.h"
#include "foundation/random.h"
#include "foundation/safe_file.h"
#include "linux/known_hosts.h"
#include "linux/ssh_command.h"
#include "linux/ssh_process.h"

#include <chrono>

namespace nv {

namespace {

// Names this one use of the seal: the passphrase of the key file.
constexpr std::string_view kKeySealContext = "Norvale.Installer.OwnSshKey.Passphrase.v1";

std::string Utf8Path(const std::wstring& path) {
    return WideToUtf8(path);
}

bool IsLinkOrFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0;
}

// 32 random bytes as Base64 without line breaks (44 characters); empty on failure.
SecretText MakePassphrase() {
    unsigned char random[32];
    char base64[64] = {};
    DWORD size = sizeof base64;
    SecretText passphrase;
    if (FillRandom(random, sizeof random) &&
        CryptBinaryToStringA(random, sizeof random, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, base64,
                             &size)) {
        std::wstring wide(base64, base64 + size);
        passphrase = SecretText::FromWide(wide.data(), wide.size());
        WipeWideString(wide);
    }
    WipeBytes(random, sizeof random);
    WipeBytes(base64, sizeof base64);
    return passphrase;
}

// The folder's own handle must name a real folder (no link) at the same place, then become this
// user's alone.
bool ProtectKeyFolder(const std::wstring& folder) {
    HANDLE handle =
        CreateFileW(folder.c_str(), WRITE_OWNER | WRITE_DAC | READ_CONTROL,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool ok = GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
                    (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                    (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                    IsSameFileOrFolder(FinalPathOfHandle(handle), folder) && MakeUserOnly(handle, true);
    CloseHandle(handle);
    return ok;
}

void Fill(OwnSshKey& key, std::wstring keyFile, std::string publicLine, std::string fingerprint,
          SecretText passphrase) {
    key.keyFile = std::move(keyFile);
    key.publicLine = std::move(publicLine);
    key.fingerprint = std::move(fingerprint);
    key.passphrase = std::move(passphrase);
}

}  // namespace

std::string FingerprintOfLine(std::string_view line) {
    const std::string blob = KeyBlobOfLine(line);
    if (blob.empty())
        return {};
    return FingerprintOfKeyBlob(HostKey{"ssh-ed25519", blob});
}

std::string KeyComment() {
    wchar_t user[257] = {};
    DWORD userSize = 257;
    const std::wstring userName = GetUserNameW(user, &userSize) && userSize > 0 ? std::wstring(user) : L"";
    wchar_t computer[16] = {};
    DWORD computerSize = 16;
    const std::wstring computerName =
        GetComputerNameW(computer, &computerSize) ? std::wstring(computer, computerSize) : L"";
    return "norvale-installer:" + CleanCommentPart(userName) + "@" + CleanCommentPart(computerName);
}

int ReadKeptFile(const std::wstring& path, std::string& bytes) {
    bytes.clear();
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return 0;
    if (IsLinkOrFolder(path))
        return 2;
    return SafeReadFile(path, bytes) ? 1 : 2;
}

bool WriteOwnerOnlyFile(const std::wstring& path, const std::string& bytes) {
    if (!WriteFileAtomically(path, bytes))
        return false;
    FileHandle handle = SafeOpenFile(path, WRITE_OWNER | WRITE_DAC | READ_CONTROL, 0, OpenKind::OpenExisting);
    const bool ok = handle != InvalidFileHandle() && MakeUserOnly(handle, false);
    if (handle != InvalidFileHandle())
        CloseHandle(handle);
    if (!ok)
        SafeDeleteFile(path);
    return ok;
}

std::optional<std::string> SealOwnKeySecret(const SecretText& passphrase, std::string_view fingerprint) {
    JsonBody body;
    body.AddText("passphrase", passphrase.View());
    body.AddText("fingerprint", fingerprint);
    std::string plain = body.Take();
    std::optional<std::string> sealed = Seal(plain, kKeySealContext);
    WipeBytes(plain.data(), plain.size());
    return sealed;
}

bool UnsealOwnKeySecret(std::string_view sealed, std::string_view fingerprint, SecretText& passphrase) {
    if (sealed.size() <= 6 || sealed.substr(0, 6) != "NVSEAL")
        return false;
    std::optional<std::string> plain = Unseal(sealed, kKeySealContext);
    if (!plain)
        return false;
    std::optional<Json> parsed = Json::Parse(*plain);
    WipeBytes(plain->data(), plain->size());
    if (!parsed || !parsed->IsObject())
        return false;
    std::string secret = parsed->GetString("passphrase");
    const std::string kept = parsed->GetString("fingerprint");
    WipeJson(*parsed);
    const bool ok = kept == fingerprint && !secret.empty();
    if (ok) {
        std::wstring wide = Utf8ToWide(secret);
        passphrase = SecretText::FromWide(wide.data(), wide.size());
        WipeWideString(wide);
    }
    WipeBytes(secret.data(), secret.size());
    return ok;
}

int RunSshKeygen(const std::vector<std::wstring>& arguments, const SecretText* secret, int copies,
                 const std::wstring& askpassProgram, std::vector<std::string>& outputLines,
                 std::string* startFailure) {
    SshProcess keygen;
    if (!keygen.Start(SshCommand{SshProgramPath(L"ssh-keygen.exe"), arguments}, secret, askpassProgram,
                      startFailure, copies))
        return -1;
    keygen.CloseInput();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(60000);
    while (std::chrono::steady_clock::now() < deadline) {
        SshLine line;
        if (!keygen.NextLine(line)) {
            if (keygen.OutputEnded())
                break;
            continue;
        }
        if (line.stream == 1)
            LogLine("ssh-keygen: " + RedactSecret(line.text, secret ? secret->View() : std::string_view()));
        else
            outputLines.push_back(std::move(line.text));
    }
    const std::int32_t code = keygen.WaitForExit(15000);
    if (code != -1)
        return code;
    keygen.End();
    return -1;
}

int MakeOwnKey(const std::wstring& keyFolder, const std::wstring& askpassProgram, OwnSshKey& key,
               std::string& text) {
    const std::wstring keygen = SshProgramPath(L"ssh-keygen.exe");
    if (keygen.empty() || GetFileAttributesW(keygen.c_str()) == INVALID_FILE_ATTRIBUTES) {
        text = "Windows' own ssh-keygen is not on this computer (" + Utf8Path(keygen) +
               "), so the installer cannot make a key of its own: the password is asked each time. Add the "
               "optional feature \"OpenSSH Client\" in Settings to let it use a key.";
        return kOwnKeyNoKeygen;
    }
    SecretText passphrase = MakePassphrase();
    unsigned char random[8];
    if (passphrase.Empty() || !FillRandom(random, sizeof random)) {
        text = "This computer's ssh key could not be made (no random numbers): the password is used.";
        return kOwnKeyFailed;
    }
    std::wstring temporary = keyFolder + L"\\new-";
    for (unsigned char b : random) {
        static constexpr wchar_t kHex[] = L"0123456789abcdef";
        temporary += kHex[b >> 4];
        temporary += kHex[b & 15];
    }
    if (!SafeMakeFolders(temporary)) {
        text = RefusalOr(
            "This computer's ssh key could not be made: its folder could not be made. The password is "
            "used.");
        SafeRemoveTree(temporary);
        return kOwnKeyFailed;
    }
    std::string privateKey;
    // Every failure from here on removes the temporary folder and wipes the private key.
    const auto fail = [&](std::string failure, int result) {
        SafeRemoveTree(temporary);
        WipeBytes(privateKey.data(), privateKey.size());
        text = std::move(failure);
        return result;
    };

    const std::wstring temporaryKey = temporary + L"\\id_ed25519";
    std::vector<std::string> lines;
    std::string startFailure;
    const int made =
        RunSshKeygen({L"-q", L"-t", L"ed25519", L"-C", Utf8ToWide(KeyComment()), L"-f", temporaryKey},
                     &passphrase, 2, askpassProgram, lines, &startFailure);
    if (made != 0) {
        LogLine("ssh-keygen ended with " + std::to_string(made) +
                (startFailure.empty() ? "" : ": " + startFailure));
        return fail(
            "This computer's ssh key could not be made (Windows' ssh-keygen did not make it; the "
            "installer's log has more): the password is used.",
            kOwnKeyFailed);
    }
    std::string publicText;
    if (IsLinkOrFolder(temporaryKey) || IsLinkOrFolder(temporaryKey + L".pub") ||
        !SafeReadFile(temporaryKey, privateKey) || !SafeReadFile(temporaryKey + L".pub", publicText))
        return fail(
            "This computer's ssh key could not be made (its files are not there): the password is used.",
            kOwnKeyFailed);
    const std::string publicLine = FirstLineTrimmed(publicText);
    const std::string fingerprint = FingerprintOfLine(publicLine);
    if (fingerprint.empty() || !IsEncryptedOpensshKey(privateKey))
        return fail(
            "This computer's ssh key could not be made (ssh-keygen made one the installer does not "
            "take): the password is used.",
            kOwnKeyFailed);

    lines.clear();
    const int proved =
        RunSshKeygen({L"-y", L"-f", temporaryKey}, &passphrase, 1, askpassProgram, lines, nullptr);
    if (proved != 0 || lines.empty() || KeyBlobOfLine(lines.front()) != KeyBlobOfLine(publicLine)) {
        LogLine("ssh-keygen -y ended with " + std::to_string(proved));
        return fail(
            "This computer's ssh key could not be made (its passphrase did not open it): the password is "
            "used.",
            kOwnKeyFailed);
    }
    const std::optional<std::string> sealed = SealOwnKeySecret(passphrase, fingerprint);
    if (!sealed)
        return fail(
            "This computer's ssh key could not be sealed for this Windows user (no key store answered): "
            "the password is used.",
            kOwnKeyFailed);

    ClearRefusalText();
    const std::wstring keyFile = keyFolder + L"\\id_ed25519";
    const bool written = WriteOwnerOnlyFile(keyFile, privateKey) &&
                         WriteOwnerOnlyFile(keyFile + L".pub", publicLine + "\n") &&
                         WriteOwnerOnlyFile(keyFile + L".seal", *sealed);
    if (!written) {
        if (!LastRefusalText().empty())
            return fail(LinkInTheWayText(Utf8Path(keyFile)), kOwnKeyLinkInTheWay);
        return fail(
            "This computer's ssh key could not be kept in " + Utf8Path(keyFolder) + ": the password is used.",
            kOwnKeyFailed);
    }
    SafeRemoveTree(temporary);
    WipeBytes(privateKey.data(), privateKey.size());
    Fill(key, keyFile, publicLine, fingerprint, std::move(passphrase));
    LogLine("ssh key: made " + fingerprint);
    return kOwnKeyMade;
}

int LoadOrMakeOwnKey(const Locations& locations, const std::wstring& askpassProgram, OwnSshKey& key,
                     std::string& text) {
    Fill(key, L"", "", "", SecretText());
    text.clear();
    if (locations.local.empty()) {
        text =
            "This Windows user has no local folder, so the installer keeps no ssh key: the password is used.";
        return kOwnKeyFailed;
    }
    StrictScope strict;
    const std::wstring folder = locations.local + L"\\Installer\\ssh";
    const std::string folderText = Utf8Path(folder);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        text = LinkInTheWayText(folderText);
        return kOwnKeyLinkInTheWay;
    }
    ClearRefusalText();
    if (!SafeMakeFolders(folder)) {
        if (!LastRefusalText().empty()) {
            text = LinkInTheWayText(folderText);
            return kOwnKeyLinkInTheWay;
        }
        text = "The folder of this computer's ssh key (" + folderText +
               ") could not be made: the password is used.";
        return kOwnKeyFailed;
    }
    if (!ProtectKeyFolder(folder)) {
        text = "The folder of this computer's ssh key (" + folderText +
               ") could not be made this Windows user's alone: the password is used.";
        return kOwnKeyFailed;
    }

    const std::wstring keyFile = folder + L"\\id_ed25519";
    std::string files[3];
    const std::wstring paths[3] = {keyFile, keyFile + L".pub", keyFile + L".seal"};
    bool missing = false;
    for (int i = 0; i < 3; ++i) {
        const int read = ReadKeptFile(paths[i], files[i]);
        if (read == 2) {
            WipeBytes(files[0].data(), files[0].size());
            text = LinkInTheWayText(Utf8Path(paths[i]));
            return kOwnKeyLinkInTheWay;
        }
        missing = missing || read == 0;
    }
    if (missing) {
        WipeBytes(files[0].data(), files[0].size());
        return MakeOwnKey(folder, askpassProgram, key, text);
    }
    const std::string publicLine = FirstLineTrimmed(files[1]);
    const std::string fingerprint = FingerprintOfLine(publicLine);
    SecretText passphrase;
    const bool opens = !fingerprint.empty() && IsEncryptedOpensshKey(files[0]) &&
                       UnsealOwnKeySecret(files[2], fingerprint, passphrase);
    WipeBytes(files[0].data(), files[0].size());
    if (opens) {
        Fill(key, keyFile, publicLine, fingerprint, std::move(passphrase));
        return kOwnKeyLoaded;
    }
    LogLine("ssh key: the kept key does not open on this computer for this user: a new one is made");
    return MakeOwnKey(folder, askpassProgram, key, text);
}

std::string ReadOwnKeyLine(const Locations& locations) {
    if (locations.local.empty())
        return {};
    StrictScope strict;
    const std::wstring path = locations.local + L"\\Installer\\ssh\\id_ed25519.pub";
    std::string text;
    if (ReadKeptFile(path, text) != 1)
        return {};
    std::string line = FirstLineTrimmed(text);
    return KeyBlobOfLine(line).empty() ? std::string() : line;
}

std::string GetOwnKeyFingerprint(const Locations& locations) {
    return FingerprintOfLine(ReadOwnKeyLine(locations));
}

}  // namespace nv
