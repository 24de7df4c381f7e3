// One archive install of a package through the install engine, under Wine, with the seconds of each
// phase: download, checking, unpacking, installing. Run by install_bench (which serves the package
// and compares with the native tools); by hand:
//   install_path_bench.exe URL SHA256 SIZE ROOT plain|strict
// ROOT is an empty folder that receives the installer's folders; the release is signed with a key
// made for the run.
#if NV_WINDOWS

#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/encoding.h"
#include "foundation/key_store.h"
#include "foundation/release.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "products/archive.h"

namespace {

using Clock = std::chrono::steady_clock;

// A P-256 key made for the run: its public key as the release check reads it, and the signature of
// the release's signed text in the form the product list carries.
bool SignRelease(nv::Product& product, std::string& publicKey) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)))
        return false;
    bool ok = BCRYPT_SUCCESS(BCryptGenerateKeyPair(algorithm, &key, 256, 0)) &&
              BCRYPT_SUCCESS(BCryptFinalizeKeyPair(key, 0));
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64] = {};
    ULONG size = 0;
    ok = ok &&
         BCRYPT_SUCCESS(BCryptExportKey(key, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob, sizeof(blob), &size, 0));
    std::optional<std::string> digest;
    if (ok) {
        publicKey.assign(reinterpret_cast<const char*>(nv::kP256SpkiHeader), sizeof(nv::kP256SpkiHeader));
        publicKey.append(reinterpret_cast<const char*>(blob) + sizeof(BCRYPT_ECCKEY_BLOB), 64);
        nv::Sha256Hasher hasher;
        hasher.Update(nv::ReleaseSignedText(product.code, product.version, product.platform, product.sha256));
        digest = hasher.Finish();
    }
    unsigned char signature[64] = {};
    ok = ok && digest &&
         BCRYPT_SUCCESS(BCryptSignHash(key, nullptr, reinterpret_cast<PUCHAR>(digest->data()), 32, signature,
                                       sizeof(signature), &size, 0));
    if (ok)
        product.signature = nv::EncodeBase64(signature, sizeof(signature));
    if (key)
        BCryptDestroyKey(key);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return ok;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 6) {
        std::fprintf(stderr, "usage: install_path_bench URL SHA256 SIZE ROOT plain|strict\n");
        return 2;
    }
    const bool strict = std::wstring(argv[5]) == L"strict";
    nv::Product product;
    product.code = "bench";
    product.name = "Bench";
    product.version = "1.0.0";
    product.platform = "win-x64";
    product.url = nv::WideToUtf8(argv[1]);
    product.sha256 = nv::WideToUtf8(argv[2]);
    product.size = std::wcstoull(argv[3], nullptr, 10);
    nv::ReleaseKeyList keys(1);
    if (!SignRelease(product, keys[0])) {
        std::fprintf(stderr, "the release could not be signed\n");
        return 1;
    }
    const nv::Locations locations = nv::LocationsUnderRoot(argv[4]);
    for (const std::wstring& folder : {locations.installer, locations.products})
        nv::SafeMakeFolders(folder);

    nv::EngineOptions options;
    options.releaseKeys = &keys;
    options.makeShortcuts = false;
    // Every process under Wine is elevated: plain mode is asked for by answering "not elevated".
    nv::SetElevationOverrideForTests(strict);
    std::optional<nv::StrictScope> scope;
    if (strict)
        scope.emplace();

    // The phase changes the engine reports, as seconds since the start.
    const Clock::time_point start = Clock::now();
    double marks[4] = {-1, -1, -1, -1};
    const char* const phases[4] = {nv::kPhaseDownloading, nv::kPhaseChecking, nv::kPhaseUnpacking,
                                   nv::kPhaseInstalling};
    int reports = 0;
    nv::ProgressSink sink = [&](const std::string& phase, std::uint64_t, std::uint64_t) {
        ++reports;
        for (int i = 0; i < 4; ++i) {
            if (phase == phases[i] && marks[i] < 0)
                marks[i] = std::chrono::duration<double>(Clock::now() - start).count();
        }
        return true;
    };
    nv::InstallerState state;
    const nv::Result result = nv::InstallArchiveProduct(locations, product, state, sink, options);
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result.ok) {
        std::fprintf(stderr, "install failed: %s\n", result.message.c_str());
        return 1;
    }
    // A phase the engine did not report takes no time of its own.
    double at[5] = {0, marks[1], marks[2], marks[3], total};
    for (int i = 1; i < 4; ++i) {
        if (at[i] < 0)
            at[i] = at[i - 1];
    }
    for (int i = 3; i >= 1; --i) {
        if (at[i] > at[i + 1])
            at[i] = at[i + 1];
    }
    std::printf("download %.3f\nchecking %.3f\nunpacking %.3f\ninstalling %.3f\ntotal %.3f\nreports %d\n",
                at[1] - at[0], at[2] - at[1], at[3] - at[2], at[4] - at[3], total, reports);
    return 0;
}

#else

#include <cstdio>

// The engine runs on Windows only: this program is built for Windows and run under Wine.
int main() {
    std::puts("install_path_bench runs under Wine: build it with nv_build_bench_windows");
    return 0;
}

#endif
