// The Linux core's package on its way to a server that cannot fetch it itself: downloaded on this
// computer into the downloads folder (kept there, and used again while its SHA-256 matches), then
// copied with Windows' scp into a folder of the login user, which the server script takes it from.
// Also the two rules that name the package and keep its code and version fit for a command line.
#pragma once

#include "foundation/product.h"
#include "linux/linux_job.h"
#include "linux/ssh_command.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nv {

// 1 to 200 characters, each an ASCII letter or digit or one of "+", "-", ".", "_".
bool IsSafeToken(std::string_view text);

// code + "-" + version + "-linux-x64.tar.gz": the same name on this computer, in the upload folder
// and in the server's stage folder.
std::string LinuxPackageName(const Product& product);

// Where the upload lands, relative to the login user's home folder.
inline constexpr char kUploadFolder[] = ".norvale-upload/";

inline constexpr char kPackageCancelledText[] = "Cancelled.";
inline constexpr char kPackageChecksumText[] =
    "The core's package does not match its checksum, so it was thrown away. Nothing was changed.";

// --- Windows build only. ---

// Makes the package be in the downloads folder with the product's SHA-256 (a kept file that still
// matches is used as it is). `localPath` gets the file's path in every case. Empty on success, else
// the user text.
std::string DownloadLinuxPackage(const LinuxJob& job, LinuxPrompt& prompt, std::wstring& localPath);

// How long scp may take to end once its output has ended; then it counts as failed (exit code -1).
inline constexpr std::uint32_t kUploadExitWaitMs = 15000;

// What one upload needs besides the job: the connection to log in with (its secret is handed to
// scp once, through the askpass pipe), how a line of scp is redacted, and how long scp may take to
// end after its output (tests wait less).
struct PackageUpload {
    SshConnection connection;
    std::function<std::string(const std::string& line)> redact;
    std::uint32_t exitWaitMs = kUploadExitWaitMs;
};

// Copies the local file into the upload folder with scp. Empty on success, else the user text;
// the outcome's log gets the "scp to" line.
std::string UploadPackageWith(const PackageUpload& upload, const LinuxJob& job, LinuxOutcome& outcome,
                              LinuxPrompt& prompt, const std::wstring& localPath);

}  // namespace nv
