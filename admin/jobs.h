#pragma once
// Jobs of the administrator step. Every piece of work that needs administrator rights is a Job: a
// JSON object whose "op" names the operation and whose other members carry its arguments. When the
// job cannot run in the calling process it is written to a job file in the installer folder, an
// elevated copy of the program runs it, and the answer comes back in a result file beside it.

#include <string>
#include <string_view>

#include "foundation/json.h"
#include "foundation/locations.h"
#include "foundation/product.h"
#include "foundation/result.h"

namespace nv {

using Job = Json;

// The longest "email" a job may carry, in bytes.
inline constexpr std::size_t kMaxJobEmailBytes = 320;

// The apply job of a service product is made by MakeApplyJob (products/service_product.h).
// {"op": "remove", "name", "code", "folder", "removeAll" (only when true), "deleteData" (only when
// true)}.
Job MakeRemoveJob(const std::wstring& service, std::string_view code, const std::wstring& folder,
                  bool removeAll, bool deleteData);
// {"op", "name", "code" (only when not empty), "email" (only when not empty)}: "start" and "stop".
Job MakeServiceJob(std::string_view op, const std::wstring& service, std::string_view code,
                   std::string_view email);
// {"op": "core-statement", "name", "code", "email", "nonce"}.
Job MakeStatementJob(const std::wstring& service, std::string_view code, std::string_view email,
                     std::string_view nonce);

// The job's "email" when it is a string of at most 320 bytes with no byte below 0x20; else empty.
std::string JobEmail(const Job& job);
// "op" is "apply" or "start" and "code" is exactly the core's code.
bool IsCoreApplyOrStart(const Job& job);

// The result object: "ok", "message", "value", "activation" always; "statement", "statementReason",
// "statementLocked" (true) and "door" only when set.
Json ResultToJson(const Result& result);
// Reads what it can: a member of another type reads as false or empty.
Result ResultFromJson(const Json& json);

// A fresh job file path: the installer folder + "\job-" + 32 upper-case hexadecimal digits of a new
// GUID + ".json". Empty when the installer folder is unknown or no GUID could be made.
std::wstring NewJobFilePath(const Locations& locations);
// The job file's result file: the job path + ".result".
std::wstring ResultFilePathFor(const std::wstring& jobPath);

// The job file's text: the job with "person" (the asking user's SID text) as compact JSON.
std::string JobFileText(const Job& job);
// Writes the job (with "person", the asking user's SID text) as compact JSON, then an empty result
// file beside it, both atomically, and makes sure installer.log exists for the elevated copy's
// strict log. True when both files were written.
bool WriteJobFile(const Locations& locations, const std::wstring& jobPath, const Job& job);

// Fills the existing result file (never creates one, follows no link) with the result's compact
// JSON. Returns the process exit code: 0 when the result is ok, else 1. A failure to write is not
// reported: the runner then finds no answer.
int WriteResultFile(const std::wstring& resultPath, const Result& result);

}  // namespace nv
