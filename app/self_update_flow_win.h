// The installer's update of itself from the window: the offer after a list load, the task that
// stages the new release, and the hand-over to the staged copy, which finishes the update once
// this window has closed.
#pragma once

#include <string>

#include "app/app_win.h"
#include "foundation/result.h"
#include "products/engine.h"

namespace nv {

// Once per run, when nothing runs: offers the first listed installer release that is newer than
// this one and not below its version floor (the UpdateInstaller dialog, whose Update button runs
// StartSelfUpdate). While another dialog is open, the product list is not shown or a task runs,
// the offer waits (App::updateOfferWaiting) instead of replacing that dialog and its pending action.
void OfferSelfUpdate(App& app);
// Makes a waiting offer once no dialog is open on the product list and no task runs; called after
// every press and application message.
void OfferWaitingSelfUpdate(App& app);
// Runs the self-update task with the offered release.
void StartSelfUpdate(App& app);
// The task's work: stages the release (its signature checked with the trusted release keys) and,
// on success, writes the staged program into `staged` before the task's result is posted.
Result SelfUpdateWorker(const Locations& locations, const FloorLocations& floors, const Product& offered,
                        const ProgressSink& progress, std::wstring* staged);
// The task result's hand-over: false unless the result is ok and an installer was staged. Starts
// the staged copy (only once its file is held and matches the signed release) with
// "--update-from", then closes the window; a copy that did not start leaves a status line.
bool HandOverToStagedInstaller(App& app, const Result& result);

}  // namespace nv
