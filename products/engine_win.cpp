// The download front half of every install and the package functions every install path shares.
#include <windows.h>

#include <optional>
#include <vector>

#include "admin/held_exe.h"
#include "foundation/file_blocks.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "products/engine.h"
#include "products/safe_path.h"
#include "products/zip_archive.h"

namespace nv {

namespace {

constexpr std::int32_t kDownloadTimeoutMs = 60000;

Result Ok() {
    Result result;
    result.ok = true;
    return result;
}

Result DeleteMarked(std::string message) {
    Result result = Result::Failure(std::move(message));
    result.value = kDeleteDownloadMarker;
    return result;
}

bool DownloadProgress(std::uint64_t done, std::uint64_t total, void* context) {
    return ReportDownloadProgress(done, total, *static_cast<const ProgressSink*>(context));
}

void UnpackProgress(std::uint64_t done, std::uint64_t total, void* context) {
    ReportUnpackProgress(done, total, *static_cast<const ProgressSink*>(context));
}

bool SameRelativePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

DownloadKind ClassifyOpenFile(HANDLE file) {
    unsigned char start[64] = {};
    if (ReadAt(file, 0, start, 4) == 4 && start[0] == 'P' && start[1] == 'K') {
        return DownloadKind::Zip;
    }
    if (ReadAt(file, 0, start, 64) != 64 || start[0] != 'M' || start[1] != 'Z') {
        return DownloadKind::Other;
    }
    std::uint32_t header =
        static_cast<std::uint32_t>(start[60]) | (static_cast<std::uint32_t>(start[61]) << 8) |
        (static_cast<std::uint32_t>(start[62]) << 16) | (static_cast<std::uint32_t>(start[63]) << 24);
    if (header < 64 || header > 0xFFFFF)
        return DownloadKind::Other;
    unsigned char signature[4] = {};
    if (ReadAt(file, header, signature, 4) == 4 && signature[0] == 'P' && signature[1] == 'E' &&
        signature[2] == 0 && signature[3] == 0) {
        return DownloadKind::Program;
    }
    return DownloadKind::Other;
}

// The held download copied to a new file at `target` (made as SafeOpenFile makes it): the bytes come
// through the handle whose content was hashed, never from the path again. A failed copy deletes the
// new file and keeps the failure's last error.
bool CopyHeldDownload(HANDLE source, const std::wstring& target) {
    OwnedFileHandle out(SafeOpenFile(target, GENERIC_WRITE | DELETE, 0, OpenKind::CreateNew));
    if (!out.Valid())
        return false;
    if (ReadEachBlock(source, 1024 * 1024,
                      [&](const void* data, std::size_t size) { return WriteAll(out.Get(), data, size); }))
        return true;
    const DWORD code = GetLastError();
    DeleteOnClose(out.Get(), true);
    out.Reset();
    SetLastError(code);
    return false;
}

// A second handle of the held download for the zip reader, which keeps its own.
std::optional<ZipArchive> OpenHeldZip(HANDLE held, std::string* error) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), held, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        if (error)
            *error = "the zip file cannot be opened";
        return std::nullopt;
    }
    return OpenZipFile(OwnedFileHandle(copy), error);
}

}  // namespace

std::wstring Utf8PathToWide(std::string_view relative) {
    std::wstring path = Utf8ToWide(relative);
    for (wchar_t& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    return path;
}

DownloadKind ClassifyDownload(const std::wstring& path) {
    OwnedFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        return DownloadKind::Other;
    return ClassifyOpenFile(file.Get());
}

std::string CheckPackage(const std::wstring& download, const std::string& exe) {
    if (ClassifyDownload(download) == DownloadKind::Program) {
        return !exe.empty() && SafeRelativePath(exe) ? std::string() : std::string(kProgramWithoutExeText);
    }
    std::string error;
    std::optional<ZipArchive> archive = OpenZip(download, &error);
    if (!archive)
        return NotAUsableZipText(error);
    if (exe.empty())
        return {};
    const std::wstring wanted = Utf8PathToWide(exe);
    for (const ZipEntry& entry : archive->entries) {
        if (!entry.isFolder && SameRelativePath(Utf8PathToWide(entry.name), wanted))
            return {};
    }
    return PackageLacksExeText(exe);
}

bool ClearLeftover(const std::wstring& path) {
    if (!SafeRemoveTree(path))
        return false;
    // SafeRemoveTree leaves a file standing at the path; here nothing may stay.
    if (IsRegularFile(path) && !SafeDeleteFile(path))
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    return true;
}

namespace {

// Unpacks the download, read through `source` when it is held (its content is the verified one),
// else by its path.
Result UnpackDownload(const std::wstring& download, HANDLE source, const std::string& exe,
                      const std::wstring& staging, const ProgressSink& sink, UnpackedFileList* files,
                      const std::string& sha256) {
    ClearRefusalText();
    if (!ClearLeftover(staging))
        return Result::Failure(RefusalOr(kEarlierInstallText));

    const DownloadKind kind = source != nullptr ? ClassifyOpenFile(source) : ClassifyDownload(download);
    if (kind == DownloadKind::Program) {
        std::wstring relative;
        if (exe.empty() || !SafeRelativePath(exe, &relative))
            return DeleteMarked(kProgramWithoutExeText);
        const std::wstring target = staging + L"\\" + relative;
        ReportPhase(sink, kPhaseUnpacking);
        ClearRefusalText();
        if (!SafeMakeFolders(target.substr(0, target.rfind(L'\\'))) ||
            !(source != nullptr ? CopyHeldDownload(source, target) : SafeCopyFile(download, target, false))) {
            std::string text = RefusalOr(kProgramNotPlacedText);
            SafeRemoveTree(staging);
            return Result::Failure(std::move(text));
        }
        // The copy is the verified download, so its digest is already known.
        if (files)
            files->emplace_back(relative, sha256);
        return Ok();
    }

    std::string error;
    std::optional<ZipArchive> archive =
        source != nullptr ? OpenHeldZip(source, &error) : OpenZip(download, &error);
    if (!archive)
        return DeleteMarked(NotAUsableZipText(error));
    UnpackedFileList extracted;
    ClearRefusalText();
    bool unpacked = ExtractZip(*archive, staging, &error, &UnpackProgress, const_cast<ProgressSink*>(&sink),
                               files ? &extracted : nullptr);
    archive.reset();
    if (!unpacked) {
        std::string text = RefusalOr("Unpacking failed: " + error);
        SafeRemoveTree(staging);
        return Result::Failure(std::move(text));
    }
    if (!exe.empty()) {
        // The exe is joined to the staging folder: a name that could leave it is not in the package.
        std::wstring relative;
        if (!SafeRelativePath(exe, &relative) || !IsRegularFile(staging + L"\\" + relative)) {
            SafeRemoveTree(staging);
            return Result::Failure(PackageLacksExeText(exe));
        }
    }
    if (files) {
        for (auto& pair : extracted)
            files->push_back(std::move(pair));
    }
    return Ok();
}

}  // namespace

Result UnpackIntoStaging(const std::wstring& download, const std::string& exe, const std::wstring& staging,
                         const ProgressSink& sink, UnpackedFileList* files, const std::string& sha256) {
    if (files)
        files->clear();
    // In strict mode the download is held against writers from a hash of its own until it is
    // unpacked, and that hash must be the product's: what is unpacked is what was verified, also
    // when the caller hashed it by path before.
    HeldExe held;
    if (IsStrictMode()) {
        std::string heldDigest;
        std::string text = HoldAndHash(download, held, heldDigest);
        if (!text.empty())
            return Result::Failure(std::move(text));
        if (heldDigest != sha256)
            return DeleteMarked(kChecksumText);
    }
    return UnpackDownload(download, held.Held() ? held.handle : nullptr, exe, staging, sink, files, sha256);
}

Result DownloadAndVerify(const Locations& locations, const Product& product, const ProgressSink& sink,
                         const EngineOptions& options, const std::wstring& staging,
                         std::wstring& downloadPath, UnpackedFileList* files) {
    const ReleaseKeyList& keys = options.releaseKeys ? *options.releaseKeys : BuiltInReleaseKeys();
    std::string text = VerifyRelease(product, keys);
    if (!text.empty())
        return Result::Failure(std::move(text));

    text = FloorRefusalText(product, EffectiveFloor(product, options.floorLocations));
    if (!text.empty())
        return Result::Failure(std::move(text));

    // A signed release may raise the lowest version later installs accept, never lower it.
    if (!product.minVersion.empty() && IsVersion(product.minVersion) &&
        !IsOlderVersion(product.version, product.minVersion)) {
        RaiseFloor(options.floorLocations.perUser, product.code, product.minVersion);
    }

    const std::wstring folder = DownloadsFolder(locations);
    ClearRefusalText();
    if (!SafeMakeFolders(folder))
        return Result::Failure(RefusalOr(kDownloadsFolderText));
    downloadPath = folder + L"\\" + Utf8ToWide(DownloadFileName(product));

    HttpRequest request;
    request.url = Utf8ToWide(product.url);
    request.method = L"GET";
    request.allowHttp = options.allowHttp;
    request.pins = options.pins;
    request.timeoutMs = kDownloadTimeoutMs;
    // The download is hashed while it is written. In strict mode it also stays held from its first
    // byte until it is unpacked, so what is unpacked is exactly what was hashed.
    OwnedFileHandle held;
    const bool strict = IsStrictMode();
    HttpAnswer answer = HttpDownloadToFile(request, downloadPath, product.size, &DownloadProgress,
                                           const_cast<ProgressSink*>(&sink), strict ? &held : nullptr);
    if (answer.certificateRejected || answer.status < 200 || answer.status > 299) {
        return Result::Failure(DownloadFailureText(answer));
    }

    ReportPhase(sink, kPhaseChecking);
    if (answer.sha256.empty() || answer.sha256 != product.sha256) {
        held.Reset();
        ClearRefusalText();
        if (!SafeDeleteFile(downloadPath) && !LastRefusalText().empty()) {
            return Result::Failure(LastRefusalText());
        }
        return Result::Failure(kChecksumText);
    }

    if (staging.empty())
        return Ok();

    Result result;
    if (held.Valid()) {
        if (files)
            files->clear();
        result = UnpackDownload(downloadPath, held.Get(), product.exe, staging, sink, files, product.sha256);
        held.Reset();
    } else {
        result = UnpackIntoStaging(downloadPath, product.exe, staging, sink, files, product.sha256);
    }
    if (!result.ok && result.value == kDeleteDownloadMarker)
        SafeDeleteFile(downloadPath);
    result.value.clear();
    return result;
}

}  // namespace nv
