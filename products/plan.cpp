/*
 * Works out what must be installed, updated or started before a chosen product, by walking its
 * requirements depth first. MakeDependencyPlan builds a Planner, whose PlanRequirements and
 * PlanOne call each other and append an install to the shared plan after the product's own
 * requirements. A later requirement can turn a planned start into an update; the steps are then
 * reordered so that needs come first. A failure sets the error text and returns false up through
 * the recursion, and MakeDependencyPlan drops the steps collected so far. The computer is only
 * asked, through the two callbacks, and not changed here.
 */
#include "products/plan.h"

#include <algorithm>

#include "foundation/text.h"
#include "foundation/version.h"

namespace nv {

namespace {

bool IsOlder(const std::string& version, const std::string& than) {
    // Strictly older: an installed 2.0 meets a lowest version of 2.0.
    return CompareVersions(version, than) < 0;
}

// Index of the first step whose product has this code, or -1.
std::ptrdiff_t FirstStepFor(const std::vector<PlanStep>& steps, const std::string& code) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].product.code == code)
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

bool Requires(const Product& product, const std::string& code) {
    for (const ProductRequirement& r : RequiredProducts(product)) {
        if (r.code == code)
            return true;
    }
    return false;
}

// A step the recursion added or changed: not the replaced code, and not found as it is in the
// copy of the plan kept before the recursion.
bool AddedOrChanged(const PlanStep& step, const std::string& replacedCode,
                    const std::vector<PlanStep>& kept) {
    // The replaced step must stay out of the group that moves ahead, because that group is placed
    // in front of it.
    if (step.product.code == replacedCode)
        return false;
    const std::ptrdiff_t at = FirstStepFor(kept, step.product.code);
    if (at < 0)
        return true;
    // A start step already carries the catalog's product, so when the recursion turns a start into
    // an update, the flags tell the two apart even if the product version is equal.
    const PlanStep& before = kept[static_cast<std::size_t>(at)];
    return !(before.install == step.install && before.update == step.update &&
             before.product.version == step.product.version);
}

// Puts every step after the planned steps it needs, keeping the order of the steps wherever that
// already holds: each round takes the first step none of whose needs is still waiting. Steps that
// need each other (never planned: the circle is refused) keep their order.
void OrderAfterNeeds(std::vector<PlanStep>& steps) {
    std::vector<PlanStep> ordered;
    ordered.reserve(steps.size());
    std::vector<bool> placed(steps.size(), false);
    // True while a step with this code is still unplaced; a need that has no step in the plan
    // holds nothing back.
    auto waiting = [&](const std::string& code) {
        for (std::size_t j = 0; j < steps.size(); ++j) {
            if (!placed[j] && steps[j].product.code == code)
                return true;
        }
        return false;
    };
    for (std::size_t round = 0; round < steps.size(); ++round) {
        std::size_t pick = steps.size();
        // Searches from the front again each round, so a step held back goes in as soon as its
        // last need is placed: for s, y, x where s needs x and x needs y, the rounds take y, x, s.
        for (std::size_t i = 0; i < steps.size() && pick == steps.size(); ++i) {
            if (placed[i])
                continue;
            bool ready = true;
            for (const ProductRequirement& r : RequiredProducts(steps[i].product)) {
                // A product that lists itself would otherwise wait for itself and block the whole
                // ordering.
                if (r.code != steps[i].product.code && waiting(r.code)) {
                    ready = false;
                    break;
                }
            }
            if (ready)
                pick = i;
        }
        if (pick == steps.size())
            return;  // needs in a circle: leave the order as it was
        placed[pick] = true;
        // Copied, not moved: the early return above must leave `steps` whole, and later rounds
        // still read it.
        ordered.push_back(steps[pick]);
    }
    steps = std::move(ordered);
}

// Serves one plan. After a failure the steps and the chain stay half filled, so a failed Planner
// must not be used again.
class Planner {
public:
    Planner(const Catalog& catalog, const InstalledVersionFunction& installedVersion,
            const IsRunningFunction& isRunning, const std::string& installerVersion)
        : catalog_(catalog),
          installedVersion_(installedVersion),
          isRunning_(isRunning),
          installerVersion_(installerVersion) {}

    DependencyPlan plan;

    // Appends what p needs, not p itself; PlanOne adds the step of a required product once this
    // has returned true for it.
    bool PlanRequirements(const Product& p) {
        // Looks at the current path, not at all products seen. With b and c needing each other,
        // the chain is app, b, c when b comes up again, and the text names b.
        if (std::find(chain_.begin(), chain_.end(), p.code) != chain_.end()) {
            return Fail("The products need each other in a circle (" + p.code +
                        "): nothing can be installed.");
        }
        chain_.push_back(p.code);
        for (const ProductRequirement& requirement : RequiredProducts(p)) {
            if (!PlanOne(p, requirement))
                return false;
        }
        // Taken off once its needs are planned, so that two products can share a requirement
        // without it looking like a circle.
        chain_.pop_back();
        return true;
    }

private:
    // Returns false so that callers can report and stop in one statement; the levels above pass it
    // on and leave the text alone.
    bool Fail(std::string text) {
        plan.error = std::move(text);
        return false;
    }

    bool FailVersion(const Product& p, const Product& needed, const std::string& min,
                     const std::string& installed) {
        const char* text =
            installed.empty() ? "{product} needs {needed} {min} or newer, but {channel} has only {has}. "
                                "Nothing was installed."
                              : "{product} needs {needed} {min} or newer: this computer has {installed}, and "
                                "{channel} has only {has}. Nothing was changed.";
        return Fail(FillTemplate(text, {{"product", p.name},
                                        {"needed", needed.name},
                                        {"min", min},
                                        {"installed", installed},
                                        {"channel", ChannelPhrase(needed)},
                                        {"has", needed.version}}));
    }

    // One requirement (code C, lowest version M) of the product P being planned.
    bool PlanOne(const Product& p, const ProductRequirement& requirement) {
        const std::string& code = requirement.code;
        const std::string& min = requirement.minVersion;
        const std::string installed = installedVersion_(code);

        bool replacesStart = false;
        const std::ptrdiff_t existing = FirstStepFor(plan.steps, code);
        if (existing >= 0) {
            const PlanStep& step = plan.steps[static_cast<std::size_t>(existing)];
            // A start step holds the catalog's product, perhaps newer than what will run, so it is
            // judged by the installed version; an install step is judged by the version it brings.
            const std::string& version = step.install ? step.product.version : installed;
            if (min.empty() || !IsOlder(version, min))
                return true;
            // The planned install already takes the catalog's version, so a higher need cannot be
            // met: x planned at 1.5 fails a later need for 2.0.
            if (step.install)
                return FailVersion(p, step.product, min, installed);
            replacesStart = true;
        } else if (!installed.empty() && (min.empty() || !IsOlder(installed, min))) {
            // Met by what is on this computer; a stopped service must still be started first.
            const Product* found = FindInCatalog(catalog_, code, p.platform);
            if (found != nullptr && found->type == ProductType::Service && !isRunning_(code)) {
                plan.steps.push_back({*found, false, false, {}});
            }
            return true;
        }

        // Uses the platform of the product that needs it, which in the recursion may differ from
        // the chosen product's.
        const Product* offered = FindInCatalog(catalog_, code, p.platform);
        if (offered == nullptr) {
            if (!min.empty() && !installed.empty()) {
                return Fail(FillTemplate(
                    "{product} needs {needed} {min} or newer: this computer has {installed}, and this "
                    "channel has no version of it for this computer. Nothing was changed.",
                    {{"product", p.name}, {"needed", code}, {"min", min}, {"installed", installed}}));
            }
            const std::string tail = min.empty() ? std::string() : " " + min + " or newer";
            return Fail(p.name + " needs " + code + tail +
                        ", which has no version on this channel for this computer.");
        }
        if (!min.empty() && IsOlder(offered->version, min)) {
            return FailVersion(p, *offered, min, installed);
        }
        // An equal installer version is enough: 1.0.17 meets 1.0.17, while 1.0.18 is refused.
        if (!offered->minInstallerVersion.empty() &&
            CompareVersions(offered->minInstallerVersion, installerVersion_) > 0) {
            return Fail(p.name + " needs " + offered->name + ", which needs installer " +
                        offered->minInstallerVersion + " or newer.");
        }

        std::vector<PlanStep> kept;
        if (replacesStart)
            kept = plan.steps;
        // Runs before the step is added, which puts the requirements ahead of the product. It may
        // reallocate and reorder plan.steps, so the position of the start step has to be looked up
        // again afterwards.
        if (!PlanRequirements(*offered))
            return false;
        PlanStep step{*offered, true, !installed.empty(), installed};

        if (!replacesStart) {
            plan.steps.push_back(std::move(step));
            return true;
        }
        // The start step becomes the install in place; what the recursion brought in must run
        // before it, and so must the steps already planned that those new steps require.
        const auto at = plan.steps.begin() + FirstStepFor(plan.steps, code);
        *at = std::move(step);
        // One flag for each step from the start step onward; a set flag moves the step ahead of
        // the replaced one. Steps before `at` run earlier anyway.
        std::vector<bool> front(static_cast<std::size_t>(plan.steps.end() - at));
        for (std::size_t i = 0; i < front.size(); ++i)
            front[i] = AddedOrChanged(at[i], code, kept);
        // Repeats until a pass sets nothing, since a step that moves may pull in another. With s,
        // x, y where the new y needs x, only y is set at first, the first pass adds x, and the
        // result is x, y, s.
        for (bool grew = true; grew;) {
            grew = false;
            for (std::size_t i = 0; i < front.size(); ++i) {
                if (front[i] || at[i].product.code == code)
                    continue;
                for (std::size_t j = 0; j < front.size() && !front[i]; ++j) {
                    if (front[j] && Requires(at[j].product, at[i].product.code))
                        front[i] = grew = true;
                }
            }
        }
        std::vector<PlanStep> first, rest;
        for (std::size_t i = 0; i < front.size(); ++i) {
            (front[i] ? first : rest).push_back(std::move(at[i]));
        }
        // Both groups together are as long as the range they were moved out of, so they fill it
        // exactly, each in its former order.
        std::move(first.begin(), first.end(), at);
        std::move(rest.begin(), rest.end(), at + static_cast<std::ptrdiff_t>(first.size()));
        // What the replacing version needs may have been planned after the start step it replaced.
        OrderAfterNeeds(plan.steps);
        return true;
    }

    const Catalog& catalog_;
    const InstalledVersionFunction& installedVersion_;
    const IsRunningFunction& isRunning_;
    const std::string& installerVersion_;
    std::vector<std::string> chain_;  // codes whose requirements are being planned, as a stack
};

}  // namespace

DependencyPlan MakeDependencyPlan(const Catalog& catalog, const Product& product,
                                  const InstalledVersionFunction& installedVersion,
                                  const IsRunningFunction& isRunning, const std::string& installerVersion) {
    Planner planner(catalog, installedVersion, isRunning, installerVersion);
    // Steps planned before the refusal are still in the list, and an error must come without
    // steps.
    if (!planner.PlanRequirements(product))
        planner.plan.steps.clear();
    // A member is not moved implicitly on return; without std::move the plan would be copied.
    return std::move(planner.plan);
}

const Product* FindInCatalog(const Catalog& catalog, const std::string& code, const std::string& platform) {
    const Product* anyPlatform = nullptr;
    for (const Product& p : catalog.products) {
        if (p.code != code)
            continue;
        if (p.platform == platform)
            return &p;
        // Only remembered, while the scan goes on: an exact platform match further down still
        // wins.
        if (anyPlatform == nullptr)
            anyPlatform = &p;
    }
    return anyPlatform;
}

std::vector<ProductRequirement> RequiredProducts(const Product& product) {
    std::vector<ProductRequirement> all = product.productRequirements;
    // Searches the growing list, so a repeated plain code is added once: lib 1.0 with the codes
    // lib, tool, tool gives lib 1.0 and tool.
    for (const std::string& code : product.requiredCodes) {
        const bool listed =
            std::any_of(all.begin(), all.end(), [&](const ProductRequirement& r) { return r.code == code; });
        if (!listed)
            all.push_back({code, {}});
    }
    return all;
}

std::string FillTemplate(std::string text, const std::vector<std::pair<std::string, std::string>>& pairs) {
    // A later pair also fills its placeholder inside values that earlier pairs put in.
    for (const auto& [key, value] : pairs)
        text = FillPlaceholder(std::move(text), key, value);
    return text;
}

std::string ChannelPhrase(const Product& product) {
    if (product.channel.empty())
        return "this channel";
    return "the " + product.channel + " channel";
}

std::string DescribePlanStep(const PlanStep& step) {
    const Product& p = step.product;
    if (!step.install)
        return "Starting " + p.name;
    if (step.update)
        return "Updating " + p.name + " " + step.fromVersion + " to " + p.version + " first";
    return "Installing " + p.name + " first";
}

}  // namespace nv
