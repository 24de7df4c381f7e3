#pragma once
// The signed start: while the installer runs as administrator it starts programs only from a file it
// holds open against writers, checked while held (its SHA-256 against a signed release entry), and
// started suspended with the administrator environment; the program runs only after Windows
// confirms that the image it loaded is the held file. Not as administrator, a copy of the installer
// is started plainly.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "admin/held_exe.h"
#include "admin/own_program.h"
#include "admin/release_file.h"
#include "foundation/product.h"

namespace nv {

struct StartOptions {
    std::wstring folder;              // working folder; empty: the program's own folder
    std::uint32_t creationFlags = 0;  // added to the flags the start sets itself
    std::int32_t show = -1;           // the show state asked of the new process; -1 asks nothing
    bool wantHandle = false;          // keep the process handle in the result
};

struct StartResult {
    bool started = false;
    std::string message;      // the refusal or failure sentence; empty when started
    void* process = nullptr;  // the process handle when started and wanted (the caller closes it)
    std::uint32_t processId = 0;
};

// Empty when the file at path is the signed installer of the entry: the entry is the installer's,
// its signature is one of TrustedReleaseKeys and the held file's SHA-256 is the entry's. The file
// then stays held in `held`. Otherwise the refusal sentence, with nothing held.
std::string VerifyInstallerCopy(const std::wstring& path, const std::optional<Product>& entry, HeldExe& held);

// Starts a copy of the installer: as administrator (strict mode) only a verified copy, from the held
// file; otherwise the file at path, plainly, with the caller's environment.
StartResult StartInstallerCopy(const std::wstring& path, const std::wstring& arguments,
                               const std::optional<Product>& entry, const StartOptions& options);

// Starts a copy that `own` made of itself (HeldProgram::CopyTo) only while it is still that copy:
// held, its SHA-256 checked against the held program's, and started from the held file. As
// administrator the signed entry must check too and the start is StartHeldProgram's; otherwise the
// held file is started with the caller's environment.
StartResult StartOwnCopy(const HeldProgram& own, const std::wstring& path, const std::wstring& arguments,
                         const std::optional<Product>& entry, const StartOptions& options);

// Starts the held file suspended with MakeStartEnvironment's block and lets it run only when Windows
// names the started image as the held file; the held file is closed once the program runs. `path`
// is the name the texts use.
StartResult StartHeldProgram(HeldExe& held, const std::wstring& path, const std::wstring& arguments,
                             const StartOptions& options);

// The same with the question "which image did Windows start?" given (tests make Windows answer
// wrongly); the answer is a Win32 path, empty when Windows gave none.
using ImageNameFunction = std::function<std::wstring(void* process)>;
StartResult StartHeldProgramWith(HeldExe& held, const std::wstring& path, const std::wstring& arguments,
                                 const StartOptions& options, const ImageNameFunction& imageName);

}  // namespace nv
