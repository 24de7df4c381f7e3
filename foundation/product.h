// One release of one product as a product list gives it. Every part of the
// install engine reads products through this record, so it stays a plain
// value with no behaviour beyond a couple of questions about itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// The two product codes the program itself knows: the core (the one product with an activation
// password, keys and statements) and the installer (its releases are offered as its own update,
// never as a row; it is kept in the products folder of that name).
inline constexpr char kCoreCode[] = "brenvik.core";
inline constexpr char kInstallerCode[] = "installer";

enum class ProductType : std::int32_t {
    Archive = 0,  // a folder of files installed per user
    Service = 1,  // a Windows service, or the core for Linux servers
};

// A prerequisite of this computer (runtime libraries and the like).
struct ComponentRequirement {
    std::string id;   // "dotnet-desktop-runtime", "dotnet-runtime", "webview2" or "vc-runtime"
    std::string min;  // lowest version of the component; empty: any
};

// A product that must be installed before this one.
struct ProductRequirement {
    std::string code;
    std::string minVersion;  // empty: any version
};

struct Product {
    std::string code;
    std::string name;
    ProductType type = ProductType::Archive;
    std::string version;
    std::string url;         // always "https://..."
    std::string sha256;      // 64 lower-case hexadecimal digits
    std::string signature;   // release signature text
    std::uint64_t size = 0;  // package size in bytes; 0 when the list gave none
    std::string platform;    // "win-x64", or a word beginning "linux-"
    std::string minInstallerVersion;
    std::string minVersion;  // version floor the release states; empty: none
    std::string channel;
    std::string releasedUtc;
    std::string notes;
    bool current = true;
    // The list's "requires" member (the word is reserved in C++).
    std::vector<ComponentRequirement> requires_;
    std::vector<std::string> requiredCodes;  // codes of productRequirements, same order
    std::vector<ProductRequirement> productRequirements;
    std::string exe;          // relative path inside the product's folder
    std::string icon;         // relative path inside the product's folder (archive)
    std::string shortcut;     // name of the shortcuts (archive)
    std::string serviceName;  // Windows service name (service for Windows)

    // The core for Linux servers: a service whose platform begins "linux-".
    bool IsLinuxService() const {
        return type == ProductType::Service && std::string_view(platform).starts_with("linux-");
    }
};

// For places that need a plain function pointer to destroy a product.
inline void DestroyProduct(Product* product) {
    delete product;
}

}  // namespace nv
