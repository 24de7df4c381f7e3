/*
 * Turns a parsed JSON manifest into the products of a Catalog. ParseManifest finds the list and
 * gives each element a fresh Product and reason. ParseProduct fills that product field by field,
 * and the first failed check stores its reason through Fail and refuses the entry. A refused entry
 * lands in catalog.skipped with its reason, so one bad entry does not cost the others. The order
 * inside ParseProduct matters: the code must be set before the product requirements are read, and
 * both requirement lists must be read before the required codes are gathered.
 */
#include "products/catalog.h"

#include <algorithm>
#include <cmath>

#include "foundation/encoding.h"
#include "foundation/version.h"
#include "products/safe_path.h"

namespace nv {
namespace {

// Matched exactly and with case; an entry that needs an id not listed here is refused as a whole.
constexpr std::string_view kComponentIds[] = {"dotnet-desktop-runtime", "dotnet-runtime", "webview2",
                                              "vc-runtime"};
constexpr std::size_t kMaxServiceNameLength = 80;
// Doubles hold every whole number below 2^53 exactly; a size at or above it
// (or not finite) cannot be a size the list meant, and converting it could
// leave the 64-bit range.
constexpr double kLargestExactWhole = 9007199254740992.0;

bool IsKnownComponent(std::string_view id) {
    return std::find(std::begin(kComponentIds), std::end(kComponentIds), id) != std::end(kComponentIds);
}

// The ranges are spelled out in ASCII, so spaces, quotes, slashes and bytes of non-ASCII letters
// are refused whatever the locale.
bool IsServiceName(std::string_view name) {
    if (name.empty() || name.size() > kMaxServiceNameLength)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_';
    });
}

// Gives 0 for a size that is missing, not a number or out of range, and the entry is still
// accepted. Fractions are cut off: 1536.9 gives 1536, and 0.5 gives 0.
std::uint64_t ReadSize(const Json& entry) {
    const Json* size = entry.Find("size");
    if (size == nullptr || !size->IsNumber())
        return 0;
    const double value = size->number;
    // NaN compares false with both bounds, so only the isfinite test keeps it from the cast below.
    if (!std::isfinite(value) || value <= 0 || value >= kLargestExactWhole)
        return 0;
    return static_cast<std::uint64_t>(std::floor(value));
}

// Returns false so that a caller can set the reason and refuse in one statement.
bool Fail(std::string& reason, std::string text) {
    reason = std::move(text);
    return false;
}

// A missing list means no requirements. Elements before a bad one have already been appended when
// this fails, so the product must be dropped then, as ParseManifest does.
bool ReadComponentRequirements(const Json& entry, Product& product, std::string& reason) {
    const Json* list = entry.Find("requires");
    if (list == nullptr)
        return true;
    if (!list->IsArray())
        return Fail(reason, "requires is not a list");
    for (const Json& element : list->items) {
        ComponentRequirement requirement;
        requirement.id = element.GetString("id");
        requirement.min = element.GetString("min");
        if (!IsKnownComponent(requirement.id)) {
            return Fail(reason,
                        "it needs a component the installer does not know: \"" + requirement.id + "\"");
        }
        // An empty minimum is allowed and means that none was given.
        if (!requirement.min.empty() && !IsLooseVersion(requirement.min)) {
            return Fail(reason, "the minimum version of " + requirement.id + " is not a version");
        }
        product.requires_.push_back(std::move(requirement));
    }
    return true;
}

}  // namespace

// Appends to what product.productRequirements already holds, so two keys can feed one list.
// product.code must be set before the call, or a product that requires itself would not be
// noticed. With allowPlainCodes an element may also be a bare string, which gives a code without a
// minimum version.
bool ReadProductRequirements(const Json& entry, Product& product, std::string& reason, std::string_view key,
                             bool allowPlainCodes) {
    const Json* list = entry.Find(key);
    if (list == nullptr)
        return true;
    if (!list->IsArray())
        return Fail(reason, std::string(key) + " is not a list");
    for (const Json& element : list->items) {
        ProductRequirement requirement;
        if (element.IsObject()) {
            requirement.code = element.GetString("code");
            requirement.minVersion = element.GetString("minVersion");
        } else if (element.IsString() && allowPlainCodes) {
            requirement.code = element.text;
        }
        if (!IsManifestProductCode(requirement.code) || requirement.code == product.code) {
            return Fail(reason, "it requires a product by a name that is not a product code (or itself): \"" +
                                    requirement.code + "\"");
        }
        if (!requirement.minVersion.empty() && !IsVersion(requirement.minVersion)) {
            return Fail(reason, "the lowest version of " + requirement.code +
                                    " it needs is not a version: \"" + requirement.minVersion + "\"");
        }
        // The first mention of a code wins, together with its minVersion. If "nv.b" was read with
        // 2.0 and a later element names "nv.b" alone, 2.0 stays; a different minimum in the later
        // element is dropped as well.
        const bool known =
            std::any_of(product.productRequirements.begin(), product.productRequirements.end(),
                        [&](const ProductRequirement& earlier) { return earlier.code == requirement.code; });
        if (!known)
            product.productRequirements.push_back(std::move(requirement));
    }
    return true;
}

// Expects a fresh Product, because the requirement lists are appended to and not cleared. After
// false the product is only partly filled and reason says which check stopped it.
bool ParseProduct(const Json& entry, Product& product, std::string& reason) {
    if (!entry.IsObject())
        return Fail(reason, "not an object");

    product.code = entry.GetString("code");
    if (!IsManifestProductCode(product.code)) {
        return Fail(reason, "the code is missing or not a plain lower-case name");
    }
    product.name = entry.GetString("name", product.code);

    const std::string type = entry.GetString("type");
    if (type == "archive") {
        product.type = ProductType::Archive;
    } else if (type == "service") {
        product.type = ProductType::Service;
    } else {
        return Fail(reason, "the type \"" + type + "\" is not one the installer knows");
    }

    product.version = entry.GetString("version");
    if (!IsLooseVersion(product.version)) {
        return Fail(reason, "the version is missing or not a version");
    }

    product.url = entry.GetString("url");
    if (!product.url.starts_with("https://")) {
        return Fail(reason, "the download address is not https");
    }

    product.sha256 = entry.GetString("sha256");
    if (product.sha256.size() != 64 || !std::all_of(product.sha256.begin(), product.sha256.end(),
                                                    [](unsigned char c) { return HexDigitValue(c) >= 0; })) {
        return Fail(reason, "the sha256 is not 64 hexadecimal characters");
    }
    // Brings the checksum to one spelling, "AB12" becoming "ab12", so that text comparison does
    // not depend on how the manifest wrote it.
    for (char& c : product.sha256) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }

    product.signature = entry.GetString("signature");
    product.size = ReadSize(entry);
    product.platform = entry.GetString("platform", "win-x64");
    product.minInstallerVersion = entry.GetString("minInstallerVersion");

    // One leading v is dropped before the check, so "v1.2" is kept as "1.2", and a lone "v"
    // becomes empty, the same as no minimum. The refusal quotes the text as the manifest wrote it.
    const std::string minVersionAsWritten = entry.GetString("minVersion");
    product.minVersion = minVersionAsWritten;
    if (!product.minVersion.empty() &&
        (product.minVersion.front() == 'v' || product.minVersion.front() == 'V')) {
        product.minVersion.erase(0, 1);
    }
    if (!product.minVersion.empty() && !IsVersion(product.minVersion)) {
        return Fail(reason, "its lowest allowed version is not a version: \"" + minVersionAsWritten + "\"");
    }

    product.channel = entry.GetString("channel");
    product.releasedUtc = entry.GetString("releasedUtc");
    product.notes = entry.GetString("notes");
    // An entry that does not mention "current" counts as current.
    product.current = entry.GetBool("current", true);

    if (!ReadComponentRequirements(entry, product, reason))
        return false;
    if (!ReadProductRequirements(entry, product, reason, "productRequirements", false))
        return false;
    // Read second, so for a code named in both lists the entry from productRequirements stands.
    // Only this list may hold plain strings.
    if (!ReadProductRequirements(entry, product, reason, "requiresProducts", true))
        return false;
    // Built from the merged list, so the codes keep its order and none appears twice.
    for (const ProductRequirement& requirement : product.productRequirements) {
        product.requiredCodes.push_back(requirement.code);
    }

    // An archive may leave out its exe and icon, but one that is given must stay inside the
    // product's folder. The shortcut falls back to the name, which itself falls back to the code.
    if (product.type == ProductType::Archive) {
        product.exe = entry.GetString("exe");
        product.icon = entry.GetString("icon");
        product.shortcut = entry.GetString("shortcut", product.name);
        if (!product.exe.empty() && !SafeRelativePath(product.exe)) {
            return Fail(reason, "the exe is not a path inside the product's folder");
        }
        if (!product.icon.empty() && !SafeRelativePath(product.icon)) {
            return Fail(reason, "the icon is not a path inside the product's folder");
        }
        return true;
    }
    // Leaves before serviceName and exe are read, so such a product is accepted without them and
    // their values in the manifest are ignored.
    if (product.IsLinuxService())
        return true;

    product.serviceName = entry.GetString("serviceName");
    product.exe = entry.GetString("exe");
    if (!IsServiceName(product.serviceName)) {
        return Fail(reason, "the service name is missing or has characters a service name may not have");
    }
    if (product.exe.empty() || !SafeRelativePath(product.exe)) {
        return Fail(reason, "the service's exe is missing or not a path inside the product's folder");
    }
    return true;
}

// False means only that no list was found; an empty list, or one whose entries were all skipped,
// still gives true. Results are added to what the catalog already holds, and error may be null.
bool ParseManifest(const Json& document, Catalog& catalog, std::string* error) {
    const Json* list = nullptr;
    if (document.IsArray()) {
        list = &document;
    } else if (document.IsObject()) {
        const Json* products = document.Find("products");
        if (products != nullptr && products->IsArray())
            list = products;
    }
    if (list == nullptr) {
        if (error != nullptr) {
            *error = "the manifest is neither a list of products nor an object with \"products\"";
        }
        return false;
    }
    for (const Json& element : list->items) {
        Product product;
        std::string reason;
        if (ParseProduct(element, product, reason)) {
            catalog.products.push_back(std::move(product));
            continue;
        }
        // Uses the code as written, even one that ParseProduct refused, so the line can be traced
        // to its entry, as in "nv.a: the download address is not https".
        std::string label = "(a product)";
        if (element.IsObject()) {
            const Json* code = element.Find("code");
            if (code != nullptr && code->IsString() && !code->text.empty())
                label = code->text;
        }
        catalog.skipped.push_back(label + ": " + reason);
    }
    return true;
}

}  // namespace nv
