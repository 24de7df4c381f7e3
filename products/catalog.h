// The product list: one reader for the three sources that share its format
// (manifest.json, the API's list of a channel, the list of older versions).
// Strict per entry, lenient per list: a bad entry is left out with its reason.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "foundation/product.h"

namespace nv {

struct Catalog {
    std::vector<Product> products;     // in document order
    std::vector<std::string> skipped;  // "label: reason", one per left-out entry
};

// Appends the document's products to `catalog`. False (with `error` set when
// given, the catalog unchanged) only when the document holds no list.
bool ParseManifest(const Json& document, Catalog& catalog, std::string* error = nullptr);

// Reads one entry. False with the reason of the first failed check; the
// product is then incomplete and is to be discarded.
bool ParseProduct(const Json& entry, Product& product, std::string& reason);

// Reads "productRequirements" (plain codes not allowed) or "requiresProducts"
// (plain codes allowed) into product.productRequirements.
bool ReadProductRequirements(const Json& entry, Product& product, std::string& reason, std::string_view key,
                             bool allowPlainCodes);

}  // namespace nv
