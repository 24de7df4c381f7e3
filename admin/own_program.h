#pragma once
// The program's own file, held from the process's start to its end. An administrator may run the
// program from a folder whose owner can rename it and put another program at its name while it
// runs; held through no link with read sharing only, the file can be neither renamed nor replaced.
// Every copy the program makes of itself is written from this handle and must hash to the held
// file's SHA-256, and every start of such a copy checks that again.

#include <string>

#include "admin/held_exe.h"

namespace nv {

class HeldProgram {
public:
    // Holds the file at path, refusing a link, a link on the way and a second name, and takes its
    // SHA-256 through the held handle. Empty on success; else the user text, with nothing held.
    std::string Hold(const std::wstring& path);
    bool Held() const { return file_.Held(); }
    // The held file's final path and 64 lower-case hexadecimal SHA-256 digits.
    const std::wstring& Path() const { return file_.path; }
    const std::string& Sha256() const { return sha256_; }
    // Why nothing is held: the user text every copy is refused with then.
    std::string NotHeldText() const;

    // Writes the held bytes to `to` (an older file there is replaced when asked) and hashes what was
    // written through the copy's own handle; a copy that is not the held file's bytes is deleted.
    // Empty on success; else the user text (the file layer's refusal, or `copyFailed` when the write
    // failed).
    std::string CopyTo(const std::wstring& to, bool replace, const std::string& copyFailed) const;
    // Holds the file at path and checks that it is a copy of the held file (its SHA-256). Empty on
    // success, with the copy held in `copy`; else the user text, with nothing held.
    std::string HoldCopy(const std::wstring& path, HeldExe& copy) const;

private:
    HeldExe file_;
    std::string sha256_;
    std::string failure_;  // why the last Hold held nothing
};

// "Not started: " + path + " is not a copy of the running installer (its SHA-256 differs)."
std::string NotOwnCopyText(const std::wstring& path);
// "The copy at " + path + " was not the running installer's bytes (its SHA-256 differs), so it was
// deleted."
std::string CopyDiffersText(const std::wstring& path);

// The running program's own file: HoldOwnProgram holds it once, first thing at the start; later
// calls change nothing and answer what the first one answered. Before it, OwnProgram holds nothing
// and makes no copy.
std::string HoldOwnProgram();
const HeldProgram& OwnProgram();

}  // namespace nv
