/*
 * Merges the product list with the saved installer state and turns each product into what the
 * window shows of it. BuildRows makes the rows; SyncView then passes each one through DescribeRow
 * and refills the screen model, keeping the selection on the same product. DescribeRow works by
 * overwriting: a later status replaces an earlier one, so the order of its steps decides what the
 * user reads. It also writes installable and actionText back into the row. Facts about services,
 * floors and components come in through RowContext.
 */
#include "app/rows.h"

#include <string_view>

#include "foundation/installer_version.h"
#include "foundation/floors.h"
#include "foundation/product.h"
#include "foundation/version.h"
#include "products/service_control.h"

namespace nv {

namespace {

// What is installed outranks the list: an archive install stays a desktop program here even if the
// list now offers the product as a service.
bool IsService(const Row& row) {
    if (row.installed) {
        return row.installedRecord.type == "service";
    }
    return row.product.type == ProductType::Service;
}

// The other channel's list, which may be null, is asked only when neither the current list nor the
// record has a name. `widen` has to be set, while `floor`, `serviceState` and `probe` may be
// empty.
std::wstring RowName(const Row& row, const RowContext& context) {
    if (row.listed && !row.product.name.empty()) {
        return context.widen(row.product.name);
    }
    if (row.installed && !row.installedRecord.name.empty()) {
        return context.widen(row.installedRecord.name);
    }
    if (context.otherChannel != nullptr) {
        for (const Product& product : context.otherChannel->products) {
            if (product.code == row.productId && !product.name.empty()) {
                return context.widen(product.name);
            }
        }
    }
    return context.widen(row.productId);
}

std::wstring KindLine(const Row& row, bool service, const RowContext& context) {
    std::wstring line = service ? L"Service \u00b7 starts with the system" : L"Desktop program";
    if (!row.listed) {
        return line;
    }
    if (!service && row.product.size > 0) {
        // Rounds up to whole units of 1048576 bytes: 1048577 bytes give 1 + 1 = 2. Testing the
        // remainder, rather than adding 1048575 first, keeps a size near the top of the range from
        // wrapping round.
        const std::uint64_t mib = row.product.size / 1048576 + (row.product.size % 1048576 != 0 ? 1 : 0);
        line += L" \u00b7 " + std::to_wstring(mib) + L" MB";
    }
    if (!row.product.productRequirements.empty()) {
        // Only the first requirement is named, to the form "needs nv.a 1.2+"; further ones do not
        // appear in the line.
        const ProductRequirement& first = row.product.productRequirements.front();
        line += L" \u00b7 needs " + context.widen(first.code);
        if (!first.minVersion.empty()) {
            line += L" " + context.widen(first.minVersion) + L"+";
        }
    }
    return line;
}

void SetStatus(RowView& view, std::wstring text, std::int32_t kind) {
    view.stateText = std::move(text);
    view.stateKind = kind;
}

// The key line of this computer's core while it runs and answered.
void DescribeCoreKey(RowView& view, const CoreRowFacts& core) {
    // Lock 1 asks for a password to be chosen, any other nonzero lock for activation; only at 0
    // does the kind of protection matter.
    if (core.lock == 1) {
        view.keyText = L"Locked: choose the activation password";
        view.keyNote = L"An administrator's step: Windows asks for permission once.";
        view.keyKind = 3;
        view.canChoosePassword = true;
    } else if (core.lock != 0) {
        view.keyText = L"Locked: activate";
        view.keyNote = L"The core waits for its activation password and runs nothing until then.";
        view.keyKind = 3;
        view.canActivate = true;
    } else if (core.keyProtection == 1) {
        view.keyText = L"Protected by this computer's chip";
        view.keyNote = L"Nothing to type when the core starts.";
        view.keyKind = 1;
    } else {
        // DescribeCoreLines lets an unlocked core in only with protection 1 or 2, so this branch
        // means 2.
        view.keyText = L"Protected by your activation password";
        view.keyKind = 2;
        view.canChangePassword = true;
        if (core.chipCouldTake) {
            view.keyNote =
                L"This computer's chip can hold the keys instead: then nothing is typed when the core "
                L"starts.";
            view.canMoveToChip = true;
        } else {
            view.keyNote = L"Typed at every start of the core; stored nowhere.";
        }
    }
    // A locked core replaces the status DescribeRow has set, so "Running" gives way to the lock
    // text; this is why the key lines are worked out last. The sign-in note is for an unlocked
    // core only and takes the place of the note about its key.
    if (view.keyKind == 3) {
        SetStatus(view, view.keyText, 3);
    } else if (!core.loggedIn && core.signedInHere && !core.signInRunning && core.registeredHere) {
        view.keyNote = L"Nobody is signed in on this core.";
        view.canSignCoreIn = true;
    }
}

void DescribeCoreLines(RowView& view, bool running, const CoreRowFacts& core) {
    // An unlocked core with any other protection value counts as not known, and the row falls back
    // to the last sign-in result below.
    const bool keyKnown = core.lock != 0 || core.keyProtection == 1 || core.keyProtection == 2;
    if (running && core.letIn && core.code == 0 && keyKnown) {
        DescribeCoreKey(view, core);
        return;
    }
    if (core.registeredHere && core.hasSignInResult && core.signedInHere) {
        view.keyText = core.signInTitle;
        view.keyKind = core.signInGood ? 1 : 2;
        view.canSignCoreIn = core.signInOffline && !core.signInRunning;
    }
}

}  // namespace

std::vector<Row> BuildRows(const Catalog& catalog, const InstallerState& state) {
    std::vector<Row> rows;
    for (const Product& product : catalog.products) {
        if (product.code == kInstallerCode || std::string_view(product.platform).starts_with("linux-")) {
            continue;
        }
        Row row;
        row.product = product;
        row.listed = true;
        row.productId = product.code;
        if (const InstalledProduct* record = state.FindProduct(product.code)) {
            row.installedRecord = *record;
            row.installed = true;
        }
        row.pending = state.FindPending(product.code) != nullptr;
        rows.push_back(std::move(row));
    }
    for (const InstalledProduct& record : state.products) {
        bool shown = false;
        for (const Row& row : rows) {
            // Rows added by this loop are compared too, so a code recorded twice still gets one
            // row.
            shown = shown || row.productId == record.code;
        }
        if (shown) {
            continue;
        }
        Row row;
        row.installedRecord = record;
        row.installed = true;
        row.productId = record.code;
        rows.push_back(std::move(row));
    }
    return rows;
}

RowView DescribeRow(Row& row, const RowContext& context) {
    RowView view;
    const bool service = IsService(row);
    view.isService = service;
    view.name = RowName(row, context);
    if (row.installed) {
        view.installedVersion = context.widen(row.installedRecord.version);
    }
    if (row.listed) {
        view.availableVersion = context.widen(row.product.version);
    }
    view.description = KindLine(row, service, context);
    // Set afresh on each call, since a row can be described again and its former answer would
    // otherwise stay.
    row.installable = false;
    row.actionText = L"Install";

    std::int32_t serviceState = kServiceNotInstalled;
    if (row.installed && service && context.serviceState) {
        serviceState = context.serviceState(context.widen(row.installedRecord.serviceName));
    }
    const bool running = serviceState == kServiceRunning;

    // The first three cases leave the row uninstallable: not listed, needing a newer installer, or
    // below its floor. With a floor of 1.2, a listed 1.1 reads "below 1.2, not allowed".
    if (!row.listed) {
        SetStatus(view, L"Installed; not in the list", 0);
    } else if (!row.product.minInstallerVersion.empty() &&
               CompareVersions(row.product.minInstallerVersion, kInstallerVersion) > 0) {
        SetStatus(view, L"needs installer " + context.widen(row.product.minInstallerVersion), 3);
    } else {
        const std::string floor = context.floor ? context.floor(row.product) : std::string();
        if (IsOlderVersion(row.product.version, floor)) {
            SetStatus(view, L"below " + context.widen(floor) + L", not allowed", 3);
        } else {
            // -2 marks a product that is not installed, so CompareVersions must not return it.
            // Installed 1.0 against a listed 1.1 is below zero and offers the update.
            const int order =
                row.installed ? CompareVersions(row.installedRecord.version, row.product.version) : -2;
            if (order == -2) {
                SetStatus(view, L"Not installed", 0);
                row.installable = true;
            } else if (order < 0) {
                SetStatus(view, L"Update available", 2);
                view.updateAvailable = true;
                row.installable = true;
                row.actionText = L"Update";
            } else if (order > 0) {
                SetStatus(view, L"Newer than the list", 0);
            } else {
                SetStatus(view, L"Up to date", 1);
            }
            // For an installed service the live state replaces "Up to date" and "Newer than the
            // list"; an available update keeps its own text.
            if (row.installed && service && !view.updateAvailable) {
                if (running) {
                    SetStatus(view, L"Running", 5);
                } else if (serviceState == kServiceStopped) {
                    SetStatus(view, L"Stopped", 6);
                } else {
                    SetStatus(view, context.widen(ServiceStateName(serviceState)), 3);
                }
            }
            if (row.installable && context.probe) {
                // Missing components change only the status: the row stays installable.
                const std::string needs = ComponentNeedsText(row.product, context.probe);
                if (!needs.empty()) {
                    SetStatus(view, context.widen(needs), 3);
                }
            }
            // A row still waiting for what just failed says so in the error tone, rather than
            // looking as if nothing had been tried.
            if (row.installable && !context.failedInstall.empty() && row.productId == context.failedInstall) {
                SetStatus(view, view.updateAvailable ? L"Update failed" : L"Install failed", 4);
            }
            // An install whose answer never came, and of which the computer shows only a part so far:
            // not a failure, and not nothing either.
            if (row.installable && row.pending) {
                // Comes after the failure text, so a row that is both failed and pending reads as
                // not finished.
                SetStatus(view, view.updateAvailable ? L"Update not finished" : L"Install not finished", 3);
            }
        }
    }

    const bool coreRow = row.productId == kCoreCode;
    view.canPrimary = row.installable;
    view.actionText = row.actionText;
    view.canUninstall = row.installed;
    // Whether an archive product is running is not known here, so Stop is offered whenever it is
    // installed, and Start whenever its record names a program.
    view.canStart = row.installed && (service ? !running : !row.installedRecord.exe.empty());
    view.canStop = row.installed && (!service || running);
    view.canDoor = row.installed && service && coreRow;
    view.isCore = coreRow;
    view.hasOlder = true;
    if (view.canDoor) {
        DescribeCoreLines(view, running, context.core);
    }
    return view;
}

bool AnimationsOn(const std::optional<std::string>& setting) {
    if (!setting) {
        return true;
    }
    std::string_view text = *setting;
    // Trims the end only: "off" followed by a line break turns animations off, while "Off" or a
    // leading space leaves them on.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    return text != "off";
}

void SyncView(std::vector<Row>& rows, std::vector<std::string>& shownIds, const RowContext& context,
              const InstallerState& state, const std::wstring& accountText,
              const std::optional<std::string>& animationsSetting, ScreenModel& model) {
    // `shownIds` still holds the ids from the previous call, so the selected one must be read
    // before the lists are cleared.
    std::string selectedId;
    const std::int32_t selected = SelectedIndex(model.selectedRow, shownIds.size());
    if (selected >= 0) {
        selectedId = shownIds[static_cast<std::size_t>(selected)];
    }
    model.rows.clear();
    shownIds.clear();
    for (Row& row : rows) {
        model.rows.push_back(DescribeRow(row, context));
        shownIds.push_back(row.productId);
    }
    // With ids a, b and b selected, a new order b, a moves the selection from 1 to 0; if b is gone
    // it stays at -1.
    model.selectedRow = -1;
    if (selected >= 0) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].productId == selectedId) {
                model.selectedRow = static_cast<std::int32_t>(i);
                break;
            }
        }
    }
    model.prereleaseChosen = state.channel == "prerelease";
    model.animate = AnimationsOn(animationsSetting);
    model.accountText = accountText;
}

}  // namespace nv
