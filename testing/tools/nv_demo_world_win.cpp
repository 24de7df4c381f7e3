// The demo world that scripts/build.sh starts the program against, so that a newcomer sees the
// whole road (sign-in, list, install, start, update, uninstall) with nothing else set up: a few
// small products signed with the tests' release key and served by the API double from files made
// here, an account whose list offers them, and the program with the tests' key stores beside its
// release file signed with that key (so that keeping it starts the kept copy, as for a user).
//
//   nv-demo-world.exe make FOLDER PORTS_FILE EMAIL PASSWORD
//       FOLDER\files\*.zip (the double's --files folder), FOLDER\program\NorvaleInstaller.exe with
//       its .release, FOLDER\api.txt (the demo's API address); the account and its list are told to
//       the double whose ports PORTS_FILE gives, and the program's settings (API address, key file,
//       a standard user's window) to the demo prefix's registry, where every copy finds them.
//   nv-demo-world.exe wait
//       Returns once no copy of the program runs any more (the kept copy included).
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "testing/api_double.h"
#include "testing/program_copy.h"
#include "testing/release_signer.h"
#include "testing/zip_builder.h"

namespace {

using nv::Json;

// The world's name in the double: the part of the API address before "/api/".
constexpr char kWorld[] = "/demo";

struct DemoRelease {
    const char* code;
    const char* name;
    const char* version;
    const char* released;
    const char* serviceName = nullptr;  // set: a service product, its program as the test profile's
    const char* exe = "bin/app.exe";    // service table names it
};

// The viewer opens a window when started; the charts have an older release to go back to and
// update from; the service products run the tests' stand-in service, and the core's row is where
// the Linux servers dialog opens.
const DemoRelease kViewer{"norvale.demo-viewer", "Norvale Demo Viewer", "1.2.0", "2026-11-02T09:00:00Z"};
const DemoRelease kChartsOld{"norvale.demo-charts", "Norvale Demo Charts", "2.0.0", "2026-09-14T09:00:00Z"};
const DemoRelease kChartsNew{"norvale.demo-charts", "Norvale Demo Charts", "2.1.0", "2026-12-01T09:00:00Z"};
const DemoRelease kService{"norvale.test-service", "Norvale Test Service", "1.0.0",
                           "2026-10-20T09:00:00Z", "NorvaleTestService",   "bin/nv-test-service.exe"};
const DemoRelease kCore{"brenvik.core",         "Norvale Core", "3.1.0",
                        "2026-10-20T09:00:00Z", "NorvaleCore",  "brenvik-core.exe"};

std::wstring OwnFolder() {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    const std::wstring self(buffer, n);
    return self.substr(0, self.find_last_of(L'\\'));
}

std::string ToolBytes(const wchar_t* name) {
    std::string bytes;
    nv::ReadWholeFile(OwnFolder() + L"\\" + name, bytes);
    return bytes;
}

nv::testzip::Entry ZipEntry(const char* name, std::string data = {}, std::uint16_t method = 0) {
    nv::testzip::Entry entry;
    entry.name = name;
    entry.data = std::move(data);
    entry.method = method;
    return entry;
}

// The package of a release: its program and a readme naming the version. An archive's program is
// the stand-in that shows as many windows as its ".windows" file says when started bare, each
// painting the product's name and version from its ".about" file.
std::string Package(const DemoRelease& release) {
    nv::testzip::Zip zip;
    zip.entries.push_back(ZipEntry("bin/"));
    if (release.serviceName != nullptr) {
        zip.entries.push_back(ZipEntry(release.exe, ToolBytes(L"nv-test-service.exe"), 8));
    } else {
        zip.entries.push_back(ZipEntry(release.exe, ToolBytes(L"nv-test-program.exe"), 8));
        zip.entries.push_back(ZipEntry((std::string(release.exe) + ".windows").c_str(), "1"));
        zip.entries.push_back(ZipEntry((std::string(release.exe) + ".about").c_str(),
                                       std::string(release.name) + "\r\n" + release.version + "\r\n"));
    }
    zip.entries.push_back(ZipEntry(
        "readme.txt", std::string(release.name) + " " + release.version + " (a demo product)\r\n", 8));
    return zip.Build();
}

// Writes the release's package into the served folder and gives its signed list entry.
bool Entry(const DemoRelease& release, const std::wstring& files, Json& entry) {
    const std::string package = Package(release);
    const std::string file = std::string(release.code) + "-" + release.version + ".zip";
    if (!nv::WriteFileAtomically(files + L"\\" + nv::Utf8ToWide(file), package)) {
        return false;
    }
    nv::Product product;
    product.code = release.code;
    product.version = release.version;
    product.platform = "win-x64";
    product.sha256 = nv::Sha256Hex(package).value_or("");
    product = nv::SignedProduct(product);
    if (product.sha256.empty() || product.signature.empty()) {
        return false;
    }
    entry = Json::MakeObject();
    entry.Set("code", Json::FromText(release.code));
    entry.Set("name", Json::FromText(release.name));
    entry.Set("type", Json::FromText(release.serviceName != nullptr ? "service" : "archive"));
    entry.Set("version", Json::FromText(release.version));
    entry.Set("url", Json::FromText(nv::WideToUtf8(
                         nv::test::ApiDouble::Url(nv::test::ApiPort::Pinned, "/files/" + file))));
    entry.Set("sha256", Json::FromText(product.sha256));
    entry.Set("signature", Json::FromText(product.signature));
    entry.Set("size", Json::FromNumber(static_cast<double>(package.size())));
    entry.Set("platform", Json::FromText("win-x64"));
    entry.Set("releasedUtc", Json::FromText(release.released));
    entry.Set("exe", Json::FromText(release.exe));
    if (release.serviceName != nullptr) {
        entry.Set("serviceName", Json::FromText(release.serviceName));
    } else {
        entry.Set("shortcut", Json::FromText(release.name));
    }
    return true;
}

// The ports file the double wrote ({"pinned": N, "http": N, ...}) as the variables ApiDouble reads.
bool UsePorts(const std::wstring& portsFile) {
    std::string text;
    const std::optional<Json> ports =
        nv::ReadWholeFile(portsFile, text) ? Json::Parse(text) : std::optional<Json>();
    if (!ports || !ports->IsObject()) {
        return false;
    }
    for (const char* which : {"pinned", "other", "self", "http"}) {
        const Json* port = ports->Find(which);
        if (port == nullptr || !port->IsNumber()) {
            return false;
        }
        std::wstring name = L"NV_TEST_API_PORT_" + nv::Utf8ToWide(which);
        for (wchar_t& c : name) {
            c = static_cast<wchar_t>(towupper(c));
        }
        SetEnvironmentVariableW(name.c_str(), std::to_wstring(static_cast<int>(port->number)).c_str());
    }
    return nv::test::ApiDouble::Available();
}

// Where the program's copies that start with a cleaned environment (the kept copy, the elevated
// ones) find the demo's settings: read by nv-installer-soft-keys.exe.
bool SaveDemoSettings(const std::wstring& api, const std::wstring& keyFile) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Norvale\\InstallerDemo", 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const auto set = [key](const wchar_t* name, const std::wstring& value) {
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    };
    bool saved = set(L"NV_INSTALLER_API", api) && set(L"NV_TEST_KEY_FILE", keyFile) &&
                 set(L"NV_DEMO_STANDARD_USER", L"1");
    // A view report asked for by whoever started the demo (its end-to-end test) follows the kept copy.
    wchar_t report[1024] = {};
    if (const DWORD n = GetEnvironmentVariableW(L"NV_INSTALLER_VIEW_REPORT", report, 1024);
        n > 0 && n < 1024) {
        saved = saved && set(L"NV_INSTALLER_VIEW_REPORT", report);
    }
    RegCloseKey(key);
    return saved;
}

int Fail(const char* what) {
    std::fprintf(stderr, "demo world: %s\n", what);
    return 1;
}

int Make(const std::wstring& folder, const std::wstring& portsFile, const std::string& email,
         const std::string& password) {
    if (!UsePorts(portsFile)) {
        return Fail("the API double's ports could not be read");
    }
    const std::wstring files = folder + L"\\files";
    if (!nv::SafeMakeFolders(files)) {
        return Fail("the files folder could not be made");
    }
    Json list = Json::MakeArray();
    for (const DemoRelease* release : {&kViewer, &kChartsNew, &kService, &kCore}) {
        Json entry;
        if (!Entry(*release, files, entry)) {
            return Fail("a demo package could not be made or signed");
        }
        list.Push(entry);
    }
    Json chartsOld;
    if (!Entry(kChartsOld, files, chartsOld)) {
        return Fail("a demo package could not be made or signed");
    }
    Json products = Json::MakeObject();
    products.Set("production", list);
    Json older = Json::MakeArray();
    older.Push(chartsOld);
    Json versions = Json::MakeObject();
    versions.Set(kChartsOld.code, older);
    Json world = Json::MakeObject();
    world.Set("email", Json::FromText(email));
    world.Set("password", Json::FromText(password));
    world.Set("products", products);
    world.Set("versions", versions);
    if (!nv::test::ApiDouble::Control(L"POST", std::string("/_control/api?prefix=") + kWorld, world.Dump())) {
        return Fail("the API double did not take the demo account");
    }
    // The program with the tests' key stores (Wine's key storage keeps no key), signed as a release.
    if (!nv::test::CopySignedProgram(OwnFolder() + L"\\nv-installer-soft-keys.exe",
                                     folder + L"\\program\\NorvaleInstaller.exe")) {
        return Fail("the demo's program could not be copied and signed");
    }
    const std::wstring api = nv::test::ApiDouble::Url(nv::test::ApiPort::Pinned, kWorld);
    if (!nv::WriteFileAtomically(folder + L"\\api.txt", nv::WideToUtf8(api) + "\n")) {
        return Fail("api.txt could not be written");
    }
    if (!SaveDemoSettings(api, folder + L"\\keys")) {
        return Fail("the demo's settings could not be written to the registry");
    }
    return 0;
}

// The program under any of its names: the demo's start, the kept copy, the removal's finishing copy.
bool IsProgramName(const wchar_t* name) {
    return lstrcmpiW(name, L"NorvaleInstaller.exe") == 0 || _wcsnicmp(name, L"Norvale.Installer.", 18) == 0;
}

bool AnyProgramRuns() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return true;
    }
    bool found = false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry)) {
        found = IsProgramName(entry.szExeFile);
    }
    CloseHandle(snapshot);
    return found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"make" && argc == 6) {
        return Make(argv[2], argv[3], nv::WideToUtf8(argv[4]), nv::WideToUtf8(argv[5]));
    }
    if (mode == L"wait" && argc == 2) {
        while (AnyProgramRuns()) {
            Sleep(500);
        }
        return 0;
    }
    std::fprintf(stderr, "usage: nv-demo-world.exe make FOLDER PORTS_FILE EMAIL PASSWORD | wait\n");
    return 2;
}
