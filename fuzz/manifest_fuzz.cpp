// Feeds arbitrary bytes to the product-list reader. Every entry is either kept
// or left out with a reason, and every kept product holds only what the reader
// promises the install engine: a plain code, an https address, a lower-case
// digest, a size a double holds exactly, paths that stay inside their folder,
// and each required product once. The bytes are also tried as an outside name.
#include "foundation/json.h"
#include "foundation/version.h"
#include "products/catalog.h"
#include "products/safe_path.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void CheckRelativePath(std::string_view name) {
    std::wstring relative;
    if (!nv::SafeRelativePath(name, &relative))
        return;
    Check(!relative.empty() && relative.front() != L'\\' && relative.back() != L'\\');
    Check(relative.find(L':') == std::wstring::npos && relative.find(L'/') == std::wstring::npos);
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find(L'\\', start);
        if (end == std::wstring::npos)
            end = relative.size();
        const std::wstring component = relative.substr(start, end - start);
        Check(!component.empty() && component != L"." && component != L"..");
        Check(component.back() != L'.' && component.back() != L' ');
        start = end + 1;
    }
}

void CheckProduct(const nv::Product& p) {
    Check(nv::IsManifestProductCode(p.code));
    Check(nv::IsLooseVersion(p.version));
    Check(p.url.starts_with("https://"));
    Check(p.sha256.size() == 64 && p.sha256.find_first_not_of("0123456789abcdef") == std::string::npos);
    Check(p.size < (std::uint64_t{1} << 53));
    Check(p.minVersion.empty() || nv::IsVersion(p.minVersion));
    if (!p.exe.empty())
        Check(nv::SafeRelativePath(p.exe));
    if (!p.icon.empty())
        Check(nv::SafeRelativePath(p.icon));
    if (p.type == nv::ProductType::Service && !p.IsLinuxService()) {
        Check(!p.serviceName.empty() && p.serviceName.size() <= 80 && !p.exe.empty());
    }
    Check(p.requiredCodes.size() == p.productRequirements.size());
    std::set<std::string> seen;
    for (std::size_t i = 0; i < p.productRequirements.size(); ++i) {
        const nv::ProductRequirement& r = p.productRequirements[i];
        Check(r.code == p.requiredCodes[i] && r.code != p.code && nv::IsManifestProductCode(r.code));
        Check(r.minVersion.empty() || nv::IsVersion(r.minVersion));
        Check(seen.insert(r.code).second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckRelativePath(bytes);

    const auto document = nv::Json::Parse(bytes);
    if (!document)
        return 0;
    nv::Catalog catalog;
    std::string error;
    if (!nv::ParseManifest(*document, catalog, &error)) {
        Check(catalog.products.empty() && catalog.skipped.empty() && !error.empty());
        return 0;
    }
    const nv::Json* list = document->IsArray() ? &*document : document->Find("products");
    Check(list != nullptr && list->IsArray());
    Check(catalog.products.size() + catalog.skipped.size() == list->items.size());
    for (const nv::Product& product : catalog.products)
        CheckProduct(product);
    for (const std::string& skipped : catalog.skipped) {
        Check(skipped.find(": ") != std::string::npos);
    }
    return 0;
}
