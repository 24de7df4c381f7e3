// The product rows of the products screen: one per product of the loaded list that belongs on this
// computer, and one per installed product the list does not name; and the view rows the screen
// paints, with every text, colour kind and offered action of a row decided in one place. The
// system's answers (version floors, service states, prerequisites, the core's status) come in
// through RowContext, so that the decisions run and are tested without the system.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/jobs.h"
#include "foundation/product.h"
#include "foundation/state.h"
#include "products/catalog.h"
#include "products/prerequisites.h"
#include "ui/screen_model.h"

namespace nv {

struct Row {
    Product product;  // empty when the list does not name the product
    bool listed = false;
    InstalledProduct installedRecord;  // empty when not installed
    bool installed = false;
    bool pending = false;  // an install or update of it is pending in state.json (not yet settled)
    std::string productId;
    bool installable = false;  // set by DescribeRow
    std::wstring actionText = L"Install";
};

// What the core's lines of this computer's core row rest on.
struct CoreRowFacts {
    bool letIn = false;      // the last status read let the installer in
    std::int32_t code = -1;  // code of that status read; 0 answered
    std::int32_t lock = 0;
    std::int32_t keyProtection = 0;  // 1 chip, 2 activation password
    bool chipCouldTake = false;
    bool loggedIn = false;         // the core reports a signed-in account
    bool signedInHere = false;     // somebody is signed in on this computer
    bool signInRunning = false;    // a core sign-in runs
    bool registeredHere = false;   // this computer's core is the one registered to the account
    bool hasSignInResult = false;  // a core sign-in result is kept for its id
    std::wstring signInTitle;      // that result described
    bool signInGood = false;       // signed in, or signed in by you
    bool signInOffline = false;    // that result found the core offline
};

struct RowContext {
    // UTF-8 to the screen's UTF-16 (the system's conversion in the program).
    std::function<std::wstring(std::string_view)> widen;
    const Catalog* otherChannel = nullptr;  // names of products the own list lacks
    // The effective version floor of a release; empty: none.
    std::function<std::string(const Product&)> floor;
    // The state of a Windows service (kServiceNotInstalled ... kServiceOther).
    std::function<std::int32_t(const std::wstring&)> serviceState;
    ComponentProbe probe;
    CoreRowFacts core;
    // The product whose install or update the last finished task failed; empty when it did not fail.
    std::string failedInstall;
};

// The rows of the list and of the installed products, in that order.
std::vector<Row> BuildRows(const Catalog& catalog, const InstallerState& state);

// The view of one row; settles the row's installable flag and action text.
RowView DescribeRow(Row& row, const RowContext& context);

// The animation switch from the contents of animations.txt; none when it could not be read.
bool AnimationsOn(const std::optional<std::string>& setting);

// Rebuilds the view rows with the selection following its product, and the channel choice, the
// animation switch and the account line of the model. `shownIds` holds the product ids of the view
// rows now in the model (the rows themselves may have been rebuilt already) and is brought up to
// date. `accountText` is the account as the screen shows it.
void SyncView(std::vector<Row>& rows, std::vector<std::string>& shownIds, const RowContext& context,
              const InstallerState& state, const std::wstring& accountText,
              const std::optional<std::string>& animationsSetting, ScreenModel& model);

}  // namespace nv
