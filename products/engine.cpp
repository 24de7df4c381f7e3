// The install engine's texts, names and progress reports: the parts of the download front half
// that need no system call.
#include "products/engine.h"

namespace nv {

void ReportPhase(const ProgressSink& sink, const std::string& phase) {
    if (sink)
        sink(phase, 0, 0);
}

// An empty sink means nobody can cancel, so the download goes on.
bool ReportDownloadProgress(std::uint64_t done, std::uint64_t total, const ProgressSink& sink) {
    return sink ? sink(kPhaseDownloading, done, total) : true;
}

void ReportUnpackProgress(std::uint64_t done, std::uint64_t total, const ProgressSink& sink) {
    if (sink)
        sink(kPhaseUnpacking, done, total);
}

std::wstring DownloadsFolder(const Locations& locations) {
    return locations.installer + L"\\downloads";
}

// Version 2.0.1 of `desk` becomes `desk-2.0.1.zip`.
std::string DownloadFileName(const Product& product) {
    return product.code + "-" + product.version + ".zip";
}

// The order decides the text: a rejected certificate wins over `error`, even when that is filled
// too.
std::string DownloadFailureText(const HttpAnswer& answer) {
    if (answer.certificateRejected)
        return kCertificateNotKnownText;
    // Such an error goes out as it stands, like a refused link's full sentence, so no prefix is
    // added.
    if (answer.fileError)
        return answer.error;
    // Tested before the last line, which would otherwise end in a bare colon.
    if (answer.error.empty())
        return kDownloadFailedText;
    if (answer.error == "cancelled")
        return kCancelledText;
    return "The download failed: " + answer.error;
}

std::string NotAUsableZipText(std::string_view readerText) {
    return "The download is not a usable zip: " + std::string(readerText);
}

std::string PackageLacksExeText(std::string_view exe) {
    return "The package does not contain " + std::string(exe) + ". Nothing was changed.";
}

}  // namespace nv
