/*
 * Decides whether a statement's offline-door pairing can be kept, and builds the JSON text that is
 * sealed into the pairing file. The check runs the address and id rules and then looks at the
 * secret itself, answering with the first fault found or an empty string. Building the text checks
 * nothing, so the check has to come first.
 */
#include "corelink/offline_door.h"

#include "foundation/encoding.h"
#include "foundation/json.h"
#include "foundation/text.h"

namespace nv {

bool IsLocalDoorAddress(std::string_view text) {
    constexpr std::string_view kPrefix = "127.0.0.1:";
    if (text.size() <= kPrefix.size() || !text.starts_with(kPrefix))
        return false;
    const std::string_view port = text.substr(kPrefix.size());
    // Five digits give at most 99999, so the sum below cannot overflow. Leading zeros count as
    // digits: "00080" is port 80, while "000080" is refused.
    if (port.size() > 5)
        return false;
    std::int32_t value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool IsDoorFileId(std::string_view id) {
    if (id.empty() || id.size() > 100)
        return false;
    for (char c : id) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '_')
            return false;
    }
    return true;
}

std::string CheckDoorStatement(const CoreStatement& statement) {
    if (statement.pairingSecret.empty())
        return "The core gave no pairing secret (a core of before, or not Windows).";
    if (!IsDoorFileId(statement.workstationId))
        return "The core's workstation id cannot name the file.";
    if (!IsLocalDoorAddress(statement.offlineDoor))
        return "The core's offline door is not an address on this computer (127.0.0.1:PORT).";
    const std::string& secret = statement.pairingSecret;
    // 32 bytes take 44 characters in Base64, so a text over 64 is refused without decoding it.
    bool secretGood = secret.size() <= 64;
    if (secretGood) {
        std::optional<std::vector<std::uint8_t>> bytes = DecodeBase64(secret);
        secretGood = bytes.has_value() && bytes->size() == 32;
        if (secretGood) {
            // Encoding the bytes again and comparing admits only the exact spelling the encoder
            // writes, whatever else the decoder may accept.
            std::string again = EncodeBase64(*bytes);
            secretGood = again == secret;
            WipeBytes(again.data(), again.size());
        }
        if (bytes.has_value())
            WipeBytes(bytes->data(), bytes->size());
    }
    if (!secretGood)
        return "The core's pairing secret is not 32 bytes in Base64.";
    return {};
}

std::string DoorFileJson(const CoreStatement& statement) {
    Json file = Json::MakeObject();
    file.Set("version", Json::FromNumber(1));
    file.Set("workstationId", Json::FromText(statement.workstationId));
    file.Set("door", Json::FromText(statement.offlineDoor));
    file.Set("secret", Json::FromText(statement.pairingSecret));
    std::string text = file.Dump(0);
    // The secret is set last, so items.back() is its node; a key added after it would leave the
    // secret unwiped.
    WipeBytes(file.items.back().text.data(), file.items.back().text.size());
    return text;
}

}  // namespace nv
