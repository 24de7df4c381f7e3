// Makes the test prefix trust the API double's test CA: adds the DER certificate named by the
// first argument to the machine's Root store (and the user's, for good measure), so that requests
// to the double are validated the normal way instead of with relaxed checks. Prints "trusted".
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

namespace {

bool AddToRoot(DWORD location, const std::vector<BYTE>& der) {
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location | CERT_STORE_OPEN_EXISTING_FLAG, L"Root");
    if (!store)
        return false;
    BOOL added =
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    return added != FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: nv-trust-ca CERTIFICATE.der\n");
        return 2;
    }
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open the certificate: %lu\n", GetLastError());
        return 3;
    }
    std::vector<BYTE> der(64 * 1024);
    DWORD read = 0;
    BOOL ok = ReadFile(file, der.data(), static_cast<DWORD>(der.size()), &read, nullptr);
    CloseHandle(file);
    if (!ok || read == 0) {
        std::fprintf(stderr, "cannot read the certificate: %lu\n", GetLastError());
        return 3;
    }
    der.resize(read);
    bool machine = AddToRoot(CERT_SYSTEM_STORE_LOCAL_MACHINE, der);
    bool user = AddToRoot(CERT_SYSTEM_STORE_CURRENT_USER, der);
    if (!machine && !user) {
        std::fprintf(stderr, "the certificate was not added: %lu\n", GetLastError());
        return 4;
    }
    std::printf("trusted\n");
    return 0;
}
