#include <windows.h>

#include <mutex>

#include "foundation/safe_file.h"
#include "foundation/state.h"

namespace nv {

InstallerState LoadState(const std::wstring& path, StateLoadOutcome* outcome) {
    auto report = [&](StateLoadOutcome value) {
        if (outcome != nullptr)
            *outcome = value;
    };
    std::string bytes;
    if (!SafeReadFile(path, bytes)) {
        DWORD error = GetLastError();
        InstallerState defaults;
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            report(StateLoadOutcome::Missing);
            return defaults;
        }
        // The file is there but was not read whole (locked, refused, a read error): its content is
        // unknown, so it is neither set aside nor to be saved over.
        defaults.unreadableError = error != 0 ? error : ERROR_READ_FAULT;
        report(StateLoadOutcome::Unreadable);
        return defaults;
    }
    std::optional<Json> parsed = Json::Parse(bytes);
    if (parsed && parsed->IsObject()) {
        report(StateLoadOutcome::Loaded);
        return StateFromJson(*parsed);
    }
    InstallerState defaults;
    if (!SafeMove(path, path + L".unreadable", true)) {
        // Still the only copy of whatever it holds: the next save must not write over it.
        const DWORD error = GetLastError();
        defaults.unreadableError = error != 0 ? error : ERROR_WRITE_FAULT;
        report(StateLoadOutcome::Unreadable);
        return defaults;
    }
    report(StateLoadOutcome::SetAside);
    return defaults;
}

bool SaveState(const std::wstring& path, const InstallerState& state) {
    if (state.unreadableError != 0) {
        SetLastError(state.unreadableError);
        return false;
    }
    return WriteFileAtomically(path, StateToJson(state).Dump(2));
}

bool UpdateState(const std::wstring& path, const std::function<bool(InstallerState&)>& change,
                 InstallerState* result) {
    static std::mutex lock;
    std::lock_guard<std::mutex> held(lock);
    InstallerState state = LoadState(path);
    bool ok = true;
    if (change(state)) {
        ok = SaveState(path, state);
        if (!ok) {
            state = LoadState(path);
        }
    }
    if (result != nullptr) {
        *result = std::move(state);
    }
    return ok;
}

}  // namespace nv
