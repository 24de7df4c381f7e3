#pragma once
// Runs testing/tools' nv-test-program.exe, copied into a folder of the test's choice, for tests
// that need a program running from an installed product's folder. The process is ended when the
// object goes.

#include <string>

namespace nv {

namespace test {
// A program of the Windows build tree, by its path inside it ("app\\NorvaleInstaller.exe"): test
// programs live in the tree's top folder.
std::wstring BuiltProgram(const wchar_t* relative);
}  // namespace test

// The folder holding the test programs' helper tools (the build tree's testing folder).
std::wstring TestToolsFolder();
// The program itself, NorvaleInstaller.exe, as the build tree holds it.
std::wstring InstallerProgram();

class TestProgram {
public:
    // Copies the stand-in program to folder\name and starts it with the arguments; Started() tells
    // whether that worked. With windows asked for, waits until they are shown.
    TestProgram(const std::wstring& folder, const std::wstring& name, const std::wstring& arguments = L"");
    ~TestProgram();
    TestProgram(const TestProgram&) = delete;
    TestProgram& operator=(const TestProgram&) = delete;

    bool Started() const { return process_ != nullptr; }
    unsigned long ProcessId() const { return processId_; }
    // Waits up to the given time for the program to end by itself.
    bool WaitForExit(unsigned long milliseconds);

private:
    void* process_ = nullptr;
    unsigned long processId_ = 0;
};

}  // namespace nv
