// The hooks of the "--job" mode: each question of the elevated copy is asked in a window of its own.
#include "elevated/older_version_question_win.h"
#include "app/admin_step_win.h"
#include "app/program_win.h"

namespace nv {

JobHooks JobModeHooks(HINSTANCE instance) {
    JobHooks hooks;
    hooks.choose = [instance](const std::string& eMail) { return ChooseInThisCopy(instance, eMail); };
    hooks.keys = [instance](const std::string& eMail) { return MoveInThisCopy(instance, eMail); };
    hooks.older = [instance](const OlderQuestion& question) {
        return AskOlderInThisCopy(instance, question);
    };
    return hooks;
}

}  // namespace nv
