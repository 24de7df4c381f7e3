/*
 * Checks how a system environment block is turned into the one for a started program: which
 * variables are dropped, which are set anew, and in what order they come out. Block packs readable
 * entries into the double-null-terminated form Windows uses, Build passes that to
 * BuildEnvironmentBlock with a fixed Windows folder, and Entries unpacks the result so that whole
 * lists can be compared. The path helpers and the deny list are also called directly. Nothing is
 * read from the computer, so the expected lists are exact.
 */
#include "admin/start_environment.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

std::vector<wchar_t> Block(const std::vector<std::wstring>& entries) {
    std::vector<wchar_t> block;
    for (const std::wstring& entry : entries) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    // Each entry already ends in a null, and one more closes the block. The second covers an empty
    // list, which then still gives the two nulls of an empty block.
    block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

std::vector<std::wstring> Entries(const std::vector<wchar_t>& block) {
    std::vector<std::wstring> entries;
    // The step runs after the body, so back() is the entry just read: "A=1" moves on by 3 + 1
    // units. An empty entry ends the walk, so the block must hold a terminator.
    for (const wchar_t* at = block.data(); *at != L'\0'; at += entries.back().size() + 1)
        entries.emplace_back(at);
    return entries;
}

std::vector<std::wstring> Build(const std::vector<std::wstring>& system, const std::wstring& profile = L"",
                                const std::vector<std::wstring>& passThrough = {},
                                const std::wstring& local = L"") {
    // The temporary block lives until the end of the full expression, so its pointer stays valid
    // throughout the call. The empty arguments are the roaming folder, the account name and its
    // domain.
    return Entries(BuildEnvironmentBlock(Block(system).data(), L"C:\\Windows", profile, L"", local, L"", L"",
                                         passThrough));
}

TEST(StartEnvironmentTest, PathKeepsOnlyFoldersInsideTheWindowsFolder) {
    // System32 and the Windows folder come first, so the lower-case system32 is a duplicate and is
    // dropped. An unexpanded variable and a path with ".." are refused, even though they begin in
    // or may lead to the Windows folder.
    EXPECT_EQ(SanitizeSystemPath(
                  L"C:\\Windows\\system32;C:\\Program Files\\Tool;%SystemRoot%\\x;C:\\Windows\\..\\Temp;"
                  L"C:\\Windows\\System32\\Wbem\\\\",
                  L"C:\\Windows"),
              L"C:\\Windows\\System32;C:\\Windows;C:\\Windows\\System32\\Wbem");
    // WindowsApps shares the prefix but not the folder: the match has to end at a backslash.
    EXPECT_EQ(SanitizeSystemPath(L"C:\\WindowsApps;\"C:\\Windows\\Fonts\";;.", L"C:\\Windows\\"),
              L"C:\\Windows\\System32;C:\\Windows;C:\\Windows\\Fonts");
    // A drive root keeps one backslash, because "C:" alone means the current folder on that drive.
    EXPECT_EQ(TrimPathEntry(L" \"C:\\\\\" "), L"C:\\");
    EXPECT_EQ(TrimPathEntry(L" \" "), L"");
    EXPECT_EQ(Build({L"OS=Windows_NT"}),
              (std::vector<std::wstring>{L"OS=Windows_NT", L"Path=C:\\Windows\\System32;C:\\Windows"}));
}

TEST(StartEnvironmentTest, DropsVariablesThatChangeHowProgramsLoadCode) {
    // Names match whatever their case. The root's value comes from the pass-through list, not from
    // the system's entry of the same name, and USERPROFILE disappears because no profile is given.
    const auto entries =
        Build({L"Python_Home=x", L"dotnet_root=x", L"NODE_OPTIONSX=kept", L"NV_INSTALLER_ROOT=x", L"=C:=C:\\",
               L"COMPLUS_X=1", L"USERPROFILE=C:\\elsewhere", L"PATH=C:\\Tools"},
              L"", {L"NV_INSTALLER_ROOT=C:\\root"});
    EXPECT_EQ(entries, (std::vector<std::wstring>{L"NODE_OPTIONSX=kept", L"NV_INSTALLER_ROOT=C:\\root",
                                                  L"Path=C:\\Windows\\System32;C:\\Windows"}));
    for (const wchar_t* name :
         {L"__COMPAT_LAYER", L"_NT_SYMBOL_PATH", L"COR_PROFILER", L"JDK_JAVA_OPTIONS", L"openssl_conf"})
        EXPECT_TRUE(IsDeniedVariable(name)) << name;
    EXPECT_FALSE(IsDeniedVariable(L"JAVA_HOME"));
    // A changed number of patterns fails here, so the examples above get looked at again.
    EXPECT_EQ(DeniedVariablePatterns().size(), 14u);
}

TEST(StartEnvironmentTest, TheUsersOwnFoldersAndTheOrderOfEntries) {
    // The order compares names in lower case: "_" (0x5F) sorts before "a" (0x61), so A_B precedes
    // AAB. In upper case, "A" (0x41) would come first.
    EXPECT_EQ(
        Build({L"PROCESSOR_ARCHITECTURE=AMD64", L"OS=Windows_NT", L"A_B=1", L"AAB=2"}, L"C:\\Users\\ann"),
        (std::vector<std::wstring>{L"A_B=1", L"AAB=2", L"HOMEDRIVE=C:", L"HOMEPATH=\\Users\\ann",
                                   L"OS=Windows_NT", L"Path=C:\\Windows\\System32;C:\\Windows",
                                   L"PROCESSOR_ARCHITECTURE=AMD64", L"USERPROFILE=C:\\Users\\ann"}));
    // A network profile has no drive letter to split off, so HOMEDRIVE and HOMEPATH are left out.
    EXPECT_EQ(Build({}, L"\\\\server\\home\\ann"),
              (std::vector<std::wstring>{L"Path=C:\\Windows\\System32;C:\\Windows",
                                         L"USERPROFILE=\\\\server\\home\\ann"}));
}

// The system's own TEMP and TMP name the Windows temporary folder, which every user may write.
TEST(StartEnvironmentTest, TheTemporaryFolderIsTheAccountsOwn) {
    const std::vector<std::wstring> system = {L"TEMP=C:\\Windows\\TEMP", L"tmp=C:\\Windows\\TEMP"};
    EXPECT_EQ(
        Build(system, L"", {}, L"C:\\Users\\admin\\AppData\\Local"),
        (std::vector<std::wstring>{
            L"LOCALAPPDATA=C:\\Users\\admin\\AppData\\Local", L"Path=C:\\Windows\\System32;C:\\Windows",
            L"TEMP=C:\\Users\\admin\\AppData\\Local\\Temp", L"TMP=C:\\Users\\admin\\AppData\\Local\\Temp"}));
    // Without the account's own folder there is no temporary folder rather than the shared one.
    EXPECT_EQ(Build(system), (std::vector<std::wstring>{L"Path=C:\\Windows\\System32;C:\\Windows"}));
}

}  // namespace
}  // namespace nv
