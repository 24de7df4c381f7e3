#include <windows.h>

#include "linux/package_transfer.h"

#include "foundation/file_rules.h"
#include "foundation/http.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "linux/ssh_process.h"

#include <vector>

namespace nv {

namespace {

struct DownloadContext {
    LinuxPrompt* prompt = nullptr;
};

bool ReportDownload(std::uint64_t done, std::uint64_t total, void* context) {
    auto* download = static_cast<DownloadContext*>(context);
    const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : -1.0;
    download->prompt->Step("fetch", "Downloading the core", fraction);
    return !download->prompt->Cancelled();
}

bool FileHasSha256(const std::wstring& path, const std::string& sha256) {
    const std::optional<std::string> hex = Sha256HexOfFile(path);
    return hex.has_value() && !sha256.empty() && *hex == sha256;
}

}  // namespace

std::string DownloadLinuxPackage(const LinuxJob& job, LinuxPrompt& prompt, std::wstring& localPath) {
    const std::wstring folder = job.locations.installer + L"\\downloads";
    localPath = folder + L"\\" + Utf8ToWide(LinuxPackageName(job.product));
    if (job.locations.installer.empty() || !SafeMakeFolders(folder)) {
        return RefusalOr("The downloads folder cannot be made.");
    }
    if (GetFileAttributesW(localPath.c_str()) != INVALID_FILE_ATTRIBUTES &&
        FileHasSha256(localPath, job.product.sha256)) {
        return {};
    }
    HttpRequest request;
    request.url = Utf8ToWide(job.product.url);
    request.method = L"GET";
    request.timeoutMs = 60000;
    request.allowHttp = job.allowHttp;
    DownloadContext context{&prompt};
    const HttpAnswer answer =
        HttpDownloadToFile(request, localPath, job.product.size, ReportDownload, &context);
    if (answer.certificateRejected) {
        return kCertificateNotKnownText;
    }
    if (answer.status < 200 || answer.status > 299) {
        if (answer.error == "cancelled") {
            return kPackageCancelledText;
        }
        return "The core's package could not be downloaded" +
               (answer.error.empty() ? std::string(".") : ": " + answer.error);
    }
    if (FileHasSha256(localPath, job.product.sha256)) {
        return {};
    }
    SafeDeleteFile(localPath);
    return kPackageChecksumText;
}

std::string UploadPackageWith(const PackageUpload& upload, const LinuxJob& job, LinuxOutcome& outcome,
                              LinuxPrompt& prompt, const std::wstring& localPath) {
    prompt.Step("upload", "Uploading the core to the server", -1);
    const SshConnection& connection = upload.connection;
    const SshCommand command =
        MakeScpCommand(connection, localPath, std::string(kUploadFolder) + LinuxPackageName(job.product));
    SshProcess scp;
    std::string failure;
    if (!scp.Start(command, connection.askpass ? connection.secret : nullptr, job.askpassProgram, &failure)) {
        return failure;
    }
    outcome.log.push_back("scp to " + connection.user + "@" + connection.host + ":" +
                          std::to_string(connection.port) +
                          (connection.loginMode == kSshLoginKey ? " (this computer's key)" : " (password)"));
    scp.CloseInput();
    std::vector<std::string> lines;
    OutputBudget kept;
    for (;;) {
        // Looked at before every line, so output that never pauses cannot hide a cancel.
        if (prompt.Cancelled()) {
            scp.End();
            return kPackageCancelledText;
        }
        SshLine line;
        if (scp.NextLine(line)) {
            if (kept.Take(line.text)) {
                lines.push_back(upload.redact ? upload.redact(line.text) : line.text);
            }
            continue;
        }
        if (scp.OutputEnded()) {
            break;
        }
    }
    if (const std::string note = kept.DroppedNote("scp"); !note.empty()) {
        outcome.log.push_back(note);
    }
    const std::int32_t code = scp.WaitForExit(upload.exitWaitMs);
    if (code == 0) {
        return {};
    }
    return "The upload to the server failed: " +
           ExplainSshFailure(code, lines, connection.host, connection.port);
}

}  // namespace nv
