// The front half of every product install: check the signed release and the version floors,
// download the package over HTTPS into the downloads folder through a ".part" file, compare its
// SHA-256 with the signed value and, when asked, unpack it into a staging folder. Also the settings
// record that every engine operation takes and the progress protocol to the window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/floors.h"
#include "foundation/http.h"
#include "foundation/locations.h"
#include "foundation/release.h"
#include "foundation/result.h"
#include "products/prerequisites.h"
#include "foundation/product.h"

namespace nv {

struct ServiceApply;      // the administrator side's work order of a service install
struct InstalledProduct;  // a product's record in state.json

// (phase text, done, total) -> whether to go on. The answer is read only while downloading.
using ProgressSink = std::function<bool(const std::string& phase, std::uint64_t done, std::uint64_t total)>;

// The files unpacked into staging: (relative path with '\' separators, SHA-256 as 64 lower-case
// hexadecimal digits), in unpacking order.
using UnpackedFileList = std::vector<std::pair<std::wstring, std::string>>;

struct EngineOptions {
    ComponentProbe probe = ProbeComponent;
    bool allowHttp = false;                       // handed to the download request
    const PinSet* pins = nullptr;                 // null: the built-in pins
    bool makeShortcuts = true;                    // archive installs make Desktop and Start-menu links
    const ReleaseKeyList* releaseKeys = nullptr;  // null: BuiltInReleaseKeys()
    FloorLocations floorLocations;                // per-user place first, per-machine second
    bool allowOlder = false;                      // an install may put an older version in place
    std::function<Result(ServiceApply)> installService;
    // Called just before installService with the record the product will have: the caller keeps
    // it as pending in state.json, so that a program that never hears the answer (it was closed,
    // or its wait ran out, while the administrator step went on) can find what came of it.
    std::function<void(const InstalledProduct& record)> markPending;
    std::function<Result(const std::wstring& service, const std::string& code, const std::wstring& folder)>
        removeService;
};

// What a downloaded file is. Callers treat Other like a zip, so the zip reader says what is wrong.
enum class DownloadKind { Zip, Program, Other };

// The phase texts of the progress sink.
inline constexpr char kPhaseDownloading[] = "Downloading";
inline constexpr char kPhaseChecking[] = "Checking";
inline constexpr char kPhaseUnpacking[] = "Unpacking";
inline constexpr char kPhaseInstalling[] = "Installing";

// The marker a failed unpack leaves in Result::value when the download itself is unusable.
inline constexpr char kDeleteDownloadMarker[] = "delete";

// The user texts of the download and the package checks.
inline constexpr char kDownloadsFolderText[] = "The downloads folder cannot be made.";
inline constexpr char kDownloadFailedText[] = "The download failed.";
inline constexpr char kCancelledText[] = "Cancelled.";
inline constexpr char kChecksumText[] =
    "The download does not match its checksum, so it was thrown away. Nothing was changed.";
inline constexpr char kProgramWithoutExeText[] =
    "The download is a program, but the version names no program file to install it as. Nothing "
    "was changed.";
inline constexpr char kEarlierInstallText[] = "An earlier unfinished install could not be cleared.";
inline constexpr char kProgramNotPlacedText[] =
    "The downloaded program could not be put in place. Nothing was changed.";

// Calls the sink with (phase, 0, 0) when it is set; the answer is ignored.
void ReportPhase(const ProgressSink& sink, const std::string& phase);
// ("Downloading", done, total); true when the sink is empty.
bool ReportDownloadProgress(std::uint64_t done, std::uint64_t total, const ProgressSink& sink);
// ("Unpacking", done, total); the answer is ignored.
void ReportUnpackProgress(std::uint64_t done, std::uint64_t total, const ProgressSink& sink);

// The downloads folder: "downloads" in the installer folder.
std::wstring DownloadsFolder(const Locations& locations);
// The name a product's download is stored under: code + "-" + version + ".zip", for a program too.
std::string DownloadFileName(const Product& product);

// The user text of a download that did not succeed (the answer of HttpDownloadToFile).
std::string DownloadFailureText(const HttpAnswer& answer);

// "The download is not a usable zip: " + the reader's text.
std::string NotAUsableZipText(std::string_view readerText);
// "The package does not contain " + exe + ". Nothing was changed."
std::string PackageLacksExeText(std::string_view exe);

// A relative path from a product (its exe or icon) as a Windows path: '/' becomes '\'.
std::wstring Utf8PathToWide(std::string_view relative);

// Zip ("PK" at the start), Program (MZ with "PE\0\0" at the offset its header names, 64 to
// 0xFFFFF), else Other, including a file that cannot be opened or read.
DownloadKind ClassifyDownload(const std::wstring& path);

// Empty when the download holds the product's program (or names none and is a usable zip);
// otherwise the refusal. Unpacks nothing.
std::string CheckPackage(const std::wstring& download, const std::string& exe);

// Removes what an earlier unfinished install left at path: a folder tree, or a stray file.
bool ClearLeftover(const std::wstring& path);
// Unpacks the download into the staging folder (made afresh). In strict mode the download is held
// against writers and hashed again through that hold; a digest other than sha256 is refused. A
// failure whose value is "delete" means the download is unusable.
Result UnpackIntoStaging(const std::wstring& download, const std::string& exe, const std::wstring& staging,
                         const ProgressSink& sink, UnpackedFileList* files, const std::string& sha256);

// Signature, floors, download, SHA-256 and, when a staging folder is given, the unpacking. The
// download path is handed out as soon as the downloads folder exists. `files` (strict mode only)
// receives the unpacked files.
Result DownloadAndVerify(const Locations& locations, const Product& product, const ProgressSink& sink,
                         const EngineOptions& options, const std::wstring& staging,
                         std::wstring& downloadPath, UnpackedFileList* files = nullptr);

}  // namespace nv
