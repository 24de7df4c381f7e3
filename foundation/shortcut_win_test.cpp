/*
 * Writes real .lnk files with WriteShortcut into temporary folders and checks them by loading each
 * one again through the shell's own COM link object. The parameterised tests run once with the
 * elevation override false and once with it true; the fixture sets the override before a test and
 * lifts it after. The last test stands outside the fixture, so it handles the override itself.
 */
#include "foundation/shortcut.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "foundation/safe_file.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

struct LinkFields {
    std::wstring target, folder, description, icon;
    // Starts at -1, so the 0 that the test expects must have come from GetIconLocation.
    int iconIndex = -1;
};

// Reads a .lnk back through the shell's link object, as Explorer would.
bool ReadLink(const std::wstring& path, LinkFields& out) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    bool ok = false;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
                wchar_t buffer[MAX_PATH] = {};
                // SLGP_RAWPATH returns the path as the link stores it, with environment variables
                // unexpanded, so the test compares what was written.
                link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH);
                out.target = buffer;
                // The buffer is emptied between calls, so a getter that writes nothing yields an
                // empty field and not the text of the field before it.
                buffer[0] = 0;
                link->GetWorkingDirectory(buffer, MAX_PATH);
                out.folder = buffer;
                buffer[0] = 0;
                link->GetDescription(buffer, MAX_PATH);
                out.description = buffer;
                buffer[0] = 0;
                link->GetIconLocation(buffer, MAX_PATH, &out.iconIndex);
                out.icon = buffer;
                ok = true;
            }
            file->Release();
        }
        link->Release();
    }
    // Both interfaces have to be released before this call closes the apartment.
    CoUninitialize();
    return ok;
}

class WriteShortcutTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { SetElevationOverrideForTests(GetParam()); }
    void TearDown() override { SetElevationOverrideForTests(std::nullopt); }
};

TEST_P(WriteShortcutTest, WritesALinkThatReadsBack) {
    TempFolder temp;
    ASSERT_TRUE(temp.MakeFolder(L"Product"));
    ASSERT_TRUE(temp.WriteFile(L"Product\\app.exe", "MZ"));
    const std::wstring link = temp.Join(L"App.lnk");
    ASSERT_TRUE(WriteShortcut(link, temp.Join(L"Product\\app.exe"), temp.Join(L"Product"),
                              temp.Join(L"Product\\app.exe"), L"Norvale App"));
    LinkFields fields;
    ASSERT_TRUE(ReadLink(link, fields));
    EXPECT_EQ(fields.target, temp.Join(L"Product\\app.exe"));
    EXPECT_EQ(fields.folder, temp.Join(L"Product"));
    EXPECT_EQ(fields.description, L"Norvale App");
    EXPECT_EQ(fields.icon, temp.Join(L"Product\\app.exe"));
    EXPECT_EQ(fields.iconIndex, 0);
    EXPECT_FALSE(temp.Exists(L"App.lnk.new"));
}

TEST_P(WriteShortcutTest, EmptyIconPathLeavesTheIconUnset) {
    TempFolder temp;
    ASSERT_TRUE(temp.WriteFile(L"app.exe", "MZ"));
    const std::wstring link = temp.Join(L"App.lnk");
    ASSERT_TRUE(WriteShortcut(link, temp.Join(L"app.exe"), temp.Path(), L"", L"App"));
    LinkFields fields;
    ASSERT_TRUE(ReadLink(link, fields));
    EXPECT_EQ(fields.icon, L"");
}

INSTANTIATE_TEST_SUITE_P(PlainAndStrict, WriteShortcutTest, testing::Values(false, true));

// Strict mode writes through the link-refusing layer: a folder that is a link on the way makes the
// write fail and leaves no file behind it.
TEST(WriteShortcut, StrictRefusesAFolderReachedThroughALink) {
    SetElevationOverrideForTests(true);
    TempFolder temp;
    ASSERT_TRUE(temp.MakeFolder(L"Real"));
    if (!MakeLinuxLink(temp.Join(L"Real"), temp.Join(L"Linked"))) {
        // GTEST_SKIP returns from the test at once, so the override is lifted first; otherwise it
        // would still hold for the tests that run afterwards.
        SetElevationOverrideForTests(std::nullopt);
        GTEST_SKIP() << "links can be made only under Wine";
    }
    EXPECT_FALSE(
        WriteShortcut(temp.Join(L"Linked\\App.lnk"), temp.Join(L"app.exe"), temp.Path(), L"", L"App"));
    // Looks in the real folder by its own path, since a write that followed the link would have
    // put its file there.
    EXPECT_FALSE(temp.Exists(L"Real\\App.lnk"));
    EXPECT_FALSE(temp.Exists(L"Real\\App.lnk.new"));
    EXPECT_TRUE(RemoveLinuxLink(temp.Join(L"Linked")));
    SetElevationOverrideForTests(std::nullopt);
}

}  // namespace
}  // namespace nv
