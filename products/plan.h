// What has to happen before a product can be installed: required products to install, update
// or start first, in the order they must run, or one sentence that says why nothing can be done.
// The chosen product itself is never a step of its own plan; the caller installs it afterwards.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "products/catalog.h"
#include "foundation/product.h"

namespace nv {

struct PlanStep {
    Product product;          // a copy from the catalog
    bool install = false;     // true: install or update the product; false: start its service
    bool update = false;      // the install replaces an installed version
    std::string fromVersion;  // the installed version an update replaces; else empty
};

// `error` empty: planning succeeded (the steps may be empty too). `error` set: no steps.
struct DependencyPlan {
    std::vector<PlanStep> steps;
    std::string error;
};

// Product code -> installed version, empty when the product is not installed.
using InstalledVersionFunction = std::function<std::string(const std::string& code)>;
// Product code -> false only for an installed service product whose service is not running.
using IsRunningFunction = std::function<bool(const std::string& code)>;

DependencyPlan MakeDependencyPlan(const Catalog& catalog, const Product& product,
                                  const InstalledVersionFunction& installedVersion,
                                  const IsRunningFunction& isRunning, const std::string& installerVersion);

// The first product with this code and platform; else the first with this code on any platform;
// else null. Codes and platforms compare exactly. The pointer lives as long as the catalog.
const Product* FindInCatalog(const Catalog& catalog, const std::string& code, const std::string& platform);

// `productRequirements` in order, then every code of `requiredCodes` not yet listed, with no
// lowest version.
std::vector<ProductRequirement> RequiredProducts(const Product& product);

// Fills "{key}" placeholders pair by pair, in the pairs' order; an inserted value is never
// expanded again for the same key.
std::string FillTemplate(std::string text, const std::vector<std::pair<std::string, std::string>>& pairs);

// "the <channel> channel", or "this channel" when the product names none.
std::string ChannelPhrase(const Product& product);

// Progress text of a step, without a closing period.
std::string DescribePlanStep(const PlanStep& step);

}  // namespace nv
