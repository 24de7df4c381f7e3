/*
 * Reads the job members that have rules of their own and turns results into JSON and back.
 * ResultToJson and ResultFromJson are a pair: a member added to one must be added to the other, or
 * it is lost between the two processes.
 */
#include "admin/jobs.h"

namespace nv {

std::string JobEmail(const Job& job) {
    const Json* email = job.Find("email");
    // The null and type checks come first, so the text is measured only when there is one.
    if (email == nullptr || !email->IsString() || email->text.size() > kMaxJobEmailBytes)
        return {};
    // As unsigned values, bytes from 0x80 up do not compare as below 0x20, so UTF-8 letters pass.
    for (unsigned char c : email->text) {
        if (c < 0x20)
            return {};
    }
    return email->text;
}

bool IsCoreApplyOrStart(const Job& job) {
    const std::string op = job.GetString("op");
    return (op == "apply" || op == "start") && job.GetString("code") == kCoreCode;
}

Json ResultToJson(const Result& result) {
    Json json = Json::MakeObject();
    json.Set("ok", Json::FromBool(result.ok));
    json.Set("message", Json::FromText(result.message));
    json.Set("value", Json::FromText(result.value));
    json.Set("activation", Json::FromText(result.activation));
    if (!result.statement.empty())
        json.Set("statement", Json::FromText(result.statement));
    if (!result.statementReason.empty())
        json.Set("statementReason", Json::FromText(result.statementReason));
    // Written only as true; a missing member stands for false.
    if (result.statementLocked)
        json.Set("statementLocked", Json::FromBool(true));
    if (!result.door.empty())
        json.Set("door", Json::FromText(result.door));
    return json;
}

Result ResultFromJson(const Json& json) {
    Result result;
    result.ok = json.GetBool("ok");
    result.message = json.GetString("message");
    result.value = json.GetString("value");
    result.activation = json.GetString("activation");
    result.statement = json.GetString("statement");
    result.statementReason = json.GetString("statementReason");
    result.statementLocked = json.GetBool("statementLocked");
    result.door = json.GetString("door");
    return result;
}

std::wstring ResultFilePathFor(const std::wstring& jobPath) {
    // Added after the extension, so "job-1.json" gives "job-1.json.result" in the same folder.
    return jobPath + L".result";
}

}  // namespace nv
