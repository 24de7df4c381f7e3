/*
 * Checks the engine's text, name and progress functions with values built in memory, without
 * network or files. A table feeds kinds of failed download to DownloadFailureText, and a recording
 * sink shows what the progress functions pass on and what becomes of its answer.
 */
#include "products/engine.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(EngineTexts, DownloadFailureText) {
    // The rows follow the branches of DownloadFailureText: certificate, file error, no error text,
    // cancelled, then two that get the prefix. The status does not affect the text: 404 appears
    // there only because `error` says it.
    struct Case {
        int status;
        std::string error;
        bool certificateRejected;
        bool fileError;
        std::string text;
    } cases[] = {
        {0, kCertificateNotKnownText, true, false,
         "The server's certificate is not one this version knows - update the software."},
        {0, "Refused: C:\\x\\downloads\\a-1.zip.part is a link.", false, true,
         "Refused: C:\\x\\downloads\\a-1.zip.part is a link."},
        {0, "", false, false, "The download failed."},
        {0, "cancelled", false, false, "Cancelled."},
        {404, "the server answered 404", false, false, "The download failed: the server answered 404"},
        {0, "the download is 99 bytes, expected 100", false, false,
         "The download failed: the download is 99 bytes, expected 100"},
    };
    for (const Case& c : cases) {
        HttpAnswer answer;
        answer.status = c.status;
        answer.error = c.error;
        answer.certificateRejected = c.certificateRejected;
        answer.fileError = c.fileError;
        EXPECT_EQ(DownloadFailureText(answer), c.text) << c.error;
    }
}

TEST(EngineTexts, DownloadsAreNamedAfterCodeAndVersion) {
    Product product;
    product.code = "norvale.desk";
    // A version with dots and a hyphen of its own goes into the file name unchanged.
    product.version = "2.0.1-beta.1";
    EXPECT_EQ(DownloadFileName(product), "norvale.desk-2.0.1-beta.1.zip");
    Locations locations;
    locations.installer = L"C:\\Users\\a\\AppData\\Roaming\\Norvale\\Installer";
    EXPECT_EQ(DownloadsFolder(locations), L"C:\\Users\\a\\AppData\\Roaming\\Norvale\\Installer\\downloads");
}

TEST(EngineTexts, ProgressReportsAndAnEmptySink) {
    std::vector<std::string> seen;
    // Captured by reference, so changing it between calls changes what the sink answers.
    bool answer = false;
    ProgressSink sink = [&](const std::string& phase, std::uint64_t done, std::uint64_t total) {
        seen.push_back(phase + " " + std::to_string(done) + "/" + std::to_string(total));
        return answer;
    };
    EXPECT_FALSE(ReportDownloadProgress(5, 10, sink));
    answer = true;
    EXPECT_TRUE(ReportDownloadProgress(10, 10, sink));
    ReportUnpackProgress(3, 7, sink);
    ReportPhase(sink, kPhaseChecking);
    EXPECT_EQ(seen, (std::vector<std::string>{"Downloading 5/10", "Downloading 10/10", "Unpacking 3/7",
                                              "Checking 0/0"}));

    ProgressSink empty;
    // With no sink the download answer must be true, and the two calls after it must simply
    // return.
    EXPECT_TRUE(ReportDownloadProgress(1, 2, empty));
    ReportUnpackProgress(1, 2, empty);
    ReportPhase(empty, kPhaseUnpacking);
}

}  // namespace
}  // namespace nv
