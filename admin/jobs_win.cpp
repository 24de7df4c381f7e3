/*
 * Builds the jobs and carries a job and its answer between two processes by way of two files. The
 * asking process takes a path from NewJobFilePath and calls WriteJobFile, which also leaves an
 * empty result file; the elevated copy later fills that file with WriteResultFile. The order
 * matters, because WriteResultFile opens only a file that exists: without the empty one the answer
 * would have nowhere to go.
 */
#include "admin/jobs.h"

#include <windows.h>
#include <objbase.h>

#include "corelink/current_user.h"
#include "foundation/file_handles.h"
#include "foundation/file_rules.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"

namespace nv {

Job MakeRemoveJob(const std::wstring& service, std::string_view code, const std::wstring& folder,
                  bool removeAll, bool deleteData) {
    Job job = Json::MakeObject();
    job.Set("op", Json::FromText("remove"));
    job.Set("name", Json::FromText(WideToUtf8(service)));
    job.Set("code", Json::FromText(std::string(code)));
    job.Set("folder", Json::FromText(WideToUtf8(folder)));
    // Both flags are written only when true, so a job asks for the wider removal only by saying
    // so.
    if (removeAll)
        job.Set("removeAll", Json::FromBool(true));
    if (deleteData)
        job.Set("deleteData", Json::FromBool(true));
    return job;
}

Job MakeServiceJob(std::string_view op, const std::wstring& service, std::string_view code,
                   std::string_view email) {
    Job job = Json::MakeObject();
    job.Set("op", Json::FromText(std::string(op)));
    job.Set("name", Json::FromText(WideToUtf8(service)));
    if (!code.empty())
        job.Set("code", Json::FromText(std::string(code)));
    if (!email.empty())
        job.Set("email", Json::FromText(std::string(email)));
    return job;
}

Job MakeStatementJob(const std::wstring& service, std::string_view code, std::string_view email,
                     std::string_view nonce) {
    Job job = Json::MakeObject();
    job.Set("op", Json::FromText("core-statement"));
    job.Set("name", Json::FromText(WideToUtf8(service)));
    job.Set("code", Json::FromText(std::string(code)));
    // Unlike in MakeServiceJob, the code and the email are written even when empty.
    job.Set("email", Json::FromText(std::string(email)));
    job.Set("nonce", Json::FromText(std::string(nonce)));
    return job;
}

std::wstring NewJobFilePath(const Locations& locations) {
    if (locations.installer.empty())
        return {};
    GUID guid{};
    wchar_t text[40] = {};
    // StringFromGUID2 counts the ending zero: 32 digits, 4 hyphens, 2 braces and the zero make 39.
    // It returns 0 when the buffer is too small.
    if (FAILED(CoCreateGuid(&guid)) || StringFromGUID2(guid, text, 40) != 39)
        return {};
    std::wstring digits;
    for (const wchar_t* p = text; *p != 0; ++p) {
        // Dropping the braces and hyphens leaves the 32 digits.
        if (*p != L'{' && *p != L'}' && *p != L'-')
            digits.push_back(*p);
    }
    return locations.installer + L"\\job-" + digits + L".json";
}

std::string JobFileText(const Job& job) {
    Job copy = job;
    // Must be asked here, in the asking user's process: the elevated copy may run under another
    // account. It is set on a copy, so the caller's job stays as it was.
    copy.Set("person", Json::FromText(CurrentUserSidText()));
    return copy.Dump(0);
}

bool WriteJobFile(const Locations& locations, const std::wstring& jobPath, const Job& job) {
    // The job file comes first, so a false answer can still leave one on disk when only the result
    // file failed.
    if (!WriteFileAtomically(jobPath, JobFileText(job)))
        return false;
    if (!WriteFileAtomically(ResultFilePathFor(jobPath), std::string()))
        return false;
    // The elevated copy logs in strict mode, which appends only to a log file that already exists.
    if (!locations.installer.empty()) {
        // Opened only so that the file gets created; nothing is written, the handle goes at the
        // end of this block, and a failure does not change the answer.
        OwnedFileHandle log(SafeOpenFile(locations.installer + L"\\installer.log", FILE_APPEND_DATA,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, OpenKind::OpenAlways));
    }
    return true;
}

int WriteResultFile(const std::wstring& resultPath, const Result& result) {
    const std::string text = ResultToJson(result).Dump(0);
    ClearRefusalText();
    // Opened as an existing file only: the elevated copy never makes a result file, so an answer that
    // comes after the runner gave up (and deleted it) goes nowhere.
    OwnedFileHandle file(OpenNoFollow(resultPath, GENERIC_WRITE, 0, OPEN_EXISTING, false));
    // The check is made on the open handle, so the file that was judged is the file that gets
    // written. The share mode of 0 keeps others from reading a half-written answer while this
    // handle is open.
    if (file.Valid() && CheckOpenedHandle(file.Get(), resultPath, PathKind::File)) {
        LARGE_INTEGER start{};
        DWORD written = 0;
        // Moving to offset 0 and setting the end there empties the file, so no rest of a longer
        // text can stay behind a shorter one.
        if (SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN) && SetEndOfFile(file.Get())) {
            WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        }
    }
    return result.ok ? 0 : 1;
}

}  // namespace nv
