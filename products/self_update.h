// The installer's update of itself. A running program cannot overwrite its own file, so an update
// passes through three processes: the running (old) installer stages the verified new release and
// starts it with "--update-from"; the staged copy waits for the old one to end, puts itself in
// place with the old file kept as ".old" (the way back) and starts the updated installer with
// "--updated"; that one waits for the staged copy and deletes the ".old" file and the staging
// folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/floors.h"
#include "foundation/locations.h"
#include "foundation/product.h"
#include "foundation/result.h"
#include "foundation/safe_file.h"
#include "products/engine.h"
#include "products/keep.h"

namespace nv {

// What the staged copy's hand-over ended in (also the "--update-from" exit code, see
// RunInstallerUpdate).
enum class UpdateOutcome : int {
    Updated = 0,     // updated, and the updated installer started
    Failed = 1,      // nothing changed, or the old version was put back
    NotStarted = 2,  // updated, but the user must start it
};

// The product's version compares above this installer's own version.
bool IsNewerThanThisInstaller(const Product& product);
// Newer than this installer and not below the product's effective version floor.
bool IsInstallerUpdateOffer(const Product& product, const FloorLocations& floors);

// The staging folder (the installer's product folder + ".new") and the staged program in it.
std::wstring InstallerStagingFolder(const Locations& locations);
std::wstring StagedInstallerPath(const Locations& locations, const Product& product);

// Downloads, verifies and unpacks the offered release into the staging folder; `staged` receives
// the staged program. The release's signature is checked against `options.releaseKeys`.
Result StageInstallerUpdate(const Locations& locations, const Product& offered, const ProgressSink& sink,
                            const EngineOptions& options, std::wstring& staged);

// The staged copy's arguments: --update-from <pid> "<path>" --signed "<version>" "<platform>"
// "<sha256>" "<signature>".
std::wstring InstallerUpdateCommandLine(std::uint32_t processId, const std::wstring& program,
                                        const Product& entry);
// The updated installer's arguments: --updated "<staged path>" <pid>.
std::wstring UpdatedCommandLine(const std::wstring& staged, std::uint32_t processId);

// The signed entry from the four words after the first "--signed" (argument 0 is the program).
std::optional<Product> ParseSignedArguments(const std::vector<std::wstring>& args);

// The user texts.
std::string NotNewerText(std::string_view version);
inline constexpr char kStagedText[] = "The new version is ready.";
inline constexpr char kNoInstallerInUpdateText[] =
    "The update does not contain the installer program. Nothing was changed.";
inline constexpr char kCopyBesideText[] = "The new installer could not be copied beside the old one.";
inline constexpr char kKeepAsideText[] = "The old installer could not be copied aside. Nothing was changed.";
inline constexpr char kPutInPlaceText[] =
    "The new installer could not be put in place (is the old one still running?). Nothing was changed.";
std::string UpdateFailedText(std::string_view reason);
std::string StartAgainText();
inline constexpr char kNotStartedPutBackText[] =
    "The updated installer could not be started. The old version was put back.";
// When putting the old version back failed too: where the user finds it.
std::string OldProgramKeptAtText(std::string_view oldPath, std::string_view program);

// The self-update modes act only on the installer of the account the process runs as, at the places
// the program computes for it (GetKeptPaths, InstallerStagingFolder): a path on the command line is
// only compared with them. Each check gives the refusal text, or nothing when the paths agree.
// "--update-from": the given path names the kept program, and this copy runs from the staging
// folder.
std::string CheckUpdateFromPaths(const Locations& locations, const std::wstring& given,
                                 const std::wstring& self);
// "--updated": this copy is the kept program, and the staged copy's path lies in the staging folder.
std::string CheckUpdatedPaths(const Locations& locations, const std::wstring& self,
                              const std::wstring& staged);
// The refusal texts.
std::string NotTheKeptInstallerText(std::string_view given, std::string_view kept);
std::string NotFromStagingFolderText(std::string_view staging);
std::string NotKeptUpdatedText(std::string_view kept);
std::string NotStagedUpdatedText(std::string_view staged, std::string_view staging);
inline constexpr char kNoKeptPlaceText[] =
    "The installer was not updated: the place of your kept installer is not known. Nothing was changed.";

// The file move the swap uses (from, to, replace); SafeMove in the program, failing moves in tests.
using MoveFunction = std::function<bool(const std::wstring& from, const std::wstring& to, bool replace)>;

// An installed program that is missing while program + ".old" is there was lost half way through an
// earlier swap: the ".old" file goes back to its name (logged). True when the program is there now.
bool PutBackOldProgram(const std::wstring& program);
// The same for the kept installer of these folders: what every start of a copy does first.
bool PutBackKeptProgram(const Locations& locations);

// Puts `self` (the running staged program's held file) in place of the installed program, keeping a
// copy of the old one as program + ".old" (the way back). The program's name never stands empty:
// the new file replaces the old one in one rename. On failure `error` (when given) receives the
// user text.
bool SwapInstallerFiles(const std::wstring& program, const HeldProgram& self, std::string* error,
                        const MoveFunction& move = SafeMove);

// The staged copy's work: waits up to 30 s for the old process, swaps in its held file
// (`selfFile`, the program at `self`), writes the release record and starts the updated installer
// (only while it is this program's copy). `message` receives what the user must be told (empty
// when nothing).
UpdateOutcome UpdateInStagedCopy(std::uint32_t processId, const std::wstring& program,
                                 const std::wstring& self, const HeldProgram& selfFile,
                                 const std::optional<Product>& entry, std::string& message,
                                 const MoveFunction& move = SafeMove);

// The "--update-from" mode: CheckUpdateFromPaths, then UpdateInStagedCopy on the kept program of
// this account (never on `given`), its message logged and (without NV_INSTALLER_NO_WINDOW) shown;
// returns the exit code (1 for a refusal).
int RunInstallerUpdate(std::uint32_t processId, const std::wstring& given,
                       const std::optional<Product>& entry);

// The "--updated" start's clean-up: waits up to 30 s for the staged copy (only when the process
// is that program), deletes program + ".old" and the staging folder.
void FinishInstallerUpdate(const Locations& locations, const std::wstring& program, std::uint32_t processId,
                           const std::wstring& staged);
// The "--updated" start's own part: CheckUpdatedPaths for this copy, then FinishInstallerUpdate. A
// refusal touches nothing, is logged and (without NV_INSTALLER_NO_WINDOW) shown, and gives false: the
// start goes no further.
bool RunUpdatedCleanUp(std::uint32_t processId, const std::wstring& staged);

}  // namespace nv
