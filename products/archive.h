#pragma once
// Archive products: desktop programs that live in a plain folder of the current user (named after
// the product's code in the products folder), with Desktop and Start-menu links and an entry in the
// state record. An install never touches the installed version until the new one is complete
// beside it: it unpacks into the folder's name + ".new", moves the old folder to ".old", moves the
// new one in, and moves the old one back when that fails. The new version carries a release record
// (code, version, channel, exe, shortcut, name) into its folder.

#include <functional>
#include <string>

#include "foundation/locations.h"
#include "foundation/result.h"
#include "foundation/state.h"
#include "products/engine.h"
#include "foundation/product.h"

namespace nv {

// The system clock's current UTC time as "2025-03-01T09:05:07Z".
std::string UtcTimestamp();

// Empty when the install may go on, else the refusal of putting an older version over a newer one.
std::string RefuseDowngrade(const Product& product, const InstallerState& state,
                            const EngineOptions& options);

// folder + "\" + the cleaned shortcut name + ".lnk" ("Product" when nothing usable is left).
std::wstring ProductShortcutPath(const std::wstring& folder, const std::string& shortcutName);

// Deletes the product's Desktop and Start-menu links (outcomes ignored).
void RemoveProductShortcuts(const Locations& locations, const std::string& shortcutName);

// The phase after an update is in place and recorded in state.json: the old version's folder goes.
inline constexpr char kPhaseRemovingOld[] = "Installed; removing the old version";

Result InstallArchiveProduct(const Locations& locations, const Product& product, InstallerState& state,
                             const ProgressSink& sink, const EngineOptions& options);

// Uses the product's code only.
Result UninstallArchiveProduct(const Locations& locations, const Product& product, InstallerState& state);

// What a start puts right of the archive products that an install, update or uninstall ended at
// any step left: a folder found only as its ".old" comes back; a folder whose release record names
// another version than state.json (or that has no record there) is recorded as that version; an
// uninstall that had moved the folder aside is finished; and in strict mode the record of the files
// of the version in the folder is the one the checked start finds. Folders with neither a record
// nor a release record are left alone.
void PutRightArchiveProducts(const Locations& locations);

// Tests only: asked before each folder move of an install's swap (from, to); answering true makes
// that move fail as a refused move would. Empty restores the real moves.
void SetArchiveMoveFailureForTests(
    std::function<bool(const std::wstring& from, const std::wstring& to)> fail);

}  // namespace nv
