/*
 * Turns a signed core statement into one line of Base64 over JSON, and reads such a line back.
 * Both directions walk one member table, so the names written and the names required stay in step;
 * the signature and the offline door stand outside it because the first has its own error and the
 * second may be absent. The writer leaves the pairing secret out, while the reader takes one when
 * the text carries it. The reader fills a statement of its own and hands it over only after the
 * last check.
 */
#include "corelink/handed_statement.h"

#include <array>
#include <vector>

#include "account/json_body.h"
#include "foundation/encoding.h"
#include "foundation/json.h"
#include "foundation/text.h"

namespace nv {

namespace {

constexpr const char* kNotBase64 = "The core's statement is not Base64.";

struct Member {
    const char* name;
    std::string CoreStatement::*field;
};

// The order of the handed form, and of the reader's checks.
constexpr std::array<Member, 8> kRequired{{
    {"workstationId", &CoreStatement::workstationId},
    {"coreKey", &CoreStatement::coreKey},
    {"relayKey", &CoreStatement::relayKey},
    {"dataKey", &CoreStatement::dataKey},
    {"keyProtection", &CoreStatement::keyProtection},
    {"platform", &CoreStatement::platform},
    {"hostName", &CoreStatement::hostName},
    {"nonce", &CoreStatement::nonce},
}};

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos)
        return {};
    // For " ab " the first character is at 1 and the last at 2, so the length is 2 - 1 + 1 = 2.
    // The second search cannot fail, since the first one found a character.
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

void Wipe(std::string& text) {
    // The wipe must come before the clear: afterwards size() is 0 and nothing would be
    // overwritten.
    WipeBytes(text.data(), text.size());
    text.clear();
}

}  // namespace

std::string WriteHandedStatement(const CoreStatement& statement) {
    Json object = Json::MakeObject();
    for (const Member& member : kRequired)
        object.Set(member.name, Json::FromText(statement.*member.field));
    object.Set("signature", Json::FromText(statement.signature));
    if (!statement.offlineDoor.empty())
        object.Set("offlineDoor", Json::FromText(statement.offlineDoor));
    std::string text = object.Dump();
    std::string handed = EncodeBase64(text);
    Wipe(text);
    return handed;
}

bool ReadHandedStatement(std::string_view text, CoreStatement& out, std::string& error) {
    const std::string_view trimmed = Trim(text);
    // The size is checked before decoding, so an oversized text is never decoded.
    if (trimmed.empty() || trimmed.size() > kMaxHandedStatementBytes) {
        error = kNotBase64;
        return false;
    }
    // The decoded bytes are parsed where they lie and wiped at once: they hold the pairing secret
    // when the statement carries one.
    std::optional<std::vector<std::uint8_t>> bytes = DecodeBase64(trimmed);
    if (!bytes) {
        error = kNotBase64;
        return false;
    }
    std::optional<Json> json = Json::Parse(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    WipeBytes(bytes->data(), bytes->size());
    // The parsed copy holds the pairing secret when the statement carries one.
    struct WipeParsed {
        // Holds a reference, so the destructor sees the parsed value on each return below,
        // refusals included.
        std::optional<Json>& json;
        ~WipeParsed() {
            if (json)
                WipeJson(*json);
        }
    } wipeParsed{json};
    if (!json || !json->IsObject()) {
        error = "The core's statement is not a JSON object.";
        return false;
    }
    CoreStatement read;
    // The first member missing in table order is the one named. An empty string passes; only the
    // signature must have text.
    for (const Member& member : kRequired) {
        const Json* value = json->Find(member.name);
        if (value == nullptr || !value->IsString()) {
            error = std::string("The core's statement has no ") + member.name + ".";
            return false;
        }
        read.*member.field = value->text;
    }
    const Json* signature = json->Find("signature");
    if (signature == nullptr || !signature->IsString() || signature->text.empty()) {
        error = "The core's statement is not signed.";
        return false;
    }
    read.signature = signature->text;
    read.pairingSecret = json->GetString("pairingSecret");
    read.offlineDoor = json->GetString("offlineDoor");
    // The caller's earlier secret is wiped first, because the move assignment would drop its old
    // buffer without overwriting it.
    Wipe(out.pairingSecret);
    out = std::move(read);
    error.clear();
    return true;
}

}  // namespace nv
