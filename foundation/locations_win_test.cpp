/*
 * Tests folder resolution and the test-hook gate against real Windows objects: environment
 * variables, folders on disk and named mutexes with chosen owners. Scoped helpers set up each
 * condition and undo it at the end of the block, because the elevation answer and the variables
 * are shared by the whole process. The folder tests run as not elevated, so their hooks need no
 * mutex. The gate tests pretend elevation and mostly use mutex names of their own; the last one
 * relies on the mutex held by the test harness.
 */
#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "foundation/locations.h"
#include "foundation/safe_file.h"
#include "testing/scoped_variable.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

using test::ScopedVariable;

// Forces the answer to the elevation question while it lives. The destructor removes the override
// instead of restoring an earlier one, so two of these must not be nested.
class ScopedElevation {
public:
    explicit ScopedElevation(bool elevated) { SetElevationOverrideForTests(elevated); }
    ~ScopedElevation() { SetElevationOverrideForTests(std::nullopt); }
};

// A named mutex created with the given SDDL descriptor (its owner decides the gate).
class OwnedMutex {
public:
    // If the descriptor text cannot be parsed or the mutex cannot be created, `handle_` stays null
    // and Made reports it. If the name already exists, Windows opens that mutex and ignores the
    // owner given here, so names must be unique.
    OwnedMutex(const std::wstring& name, const std::wstring& sddl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                  nullptr)) {
            return;
        }
        SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
        handle_ = CreateMutexW(&attributes, FALSE, name.c_str());
        // The mutex has its own copy of the security data by now, so the descriptor can go.
        LocalFree(descriptor);
    }
    ~OwnedMutex() {
        // The name vanishes with the last open handle, so the gate sees this mutex only while the
        // object lives.
        if (handle_ != nullptr)
            CloseHandle(handle_);
    }
    bool Made() const { return handle_ != nullptr; }

private:
    HANDLE handle_ = nullptr;
};

// The user's SID as text, ready to be placed in an SDDL string; empty on failure.
std::wstring CurrentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    // The buffer receives the TOKEN_USER and, behind it, the SID it points to. It must be aligned
    // for the struct and stay alive until the SID has been converted.
    alignas(TOKEN_USER) BYTE buffer[256];
    DWORD size = 0;
    std::wstring text;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
        wchar_t* sid = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
            text = sid;
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

// A mutex name no other test uses.
std::wstring MutexName(const wchar_t* what) {
    // The process id keeps test runs that overlap in one session from meeting each other's
    // mutexes.
    return std::wstring(L"Local\\Norvale.Tests.") + what + L"." + std::to_wstring(GetCurrentProcessId());
}

// A root of exactly `length` characters below `base`.
std::wstring RootOfLength(const std::wstring& base, std::size_t length) {
    // With base "C:\nv" (5 characters) the root starts at 7, so a length of 259 adds 252 times x.
    // `length` must be at least the base's length plus 2, or the unsigned subtraction wraps
    // around.
    std::wstring root = base + L"\\r";
    root.append(length - root.size(), L'x');
    return root;
}

TEST(Locations, TestRootUpTo259CharactersLaysOutEveryFolder) {
    ScopedElevation plain(false);
    std::wstring root = RootOfLength(L"C:\\nv", 259);
    ScopedVariable variable(L"NV_INSTALLER_ROOT", root);
    // Nothing is created, so only the composed texts are compared and the root need not exist.
    Locations at = ResolveLocations(false);
    EXPECT_EQ(at.roaming, root + L"\\Roaming\\Norvale");
    EXPECT_EQ(at.products, root + L"\\Roaming\\Norvale\\Products");
    EXPECT_EQ(at.installer, root + L"\\Roaming\\Norvale\\Installer");
    EXPECT_EQ(at.local, root + L"\\Local\\Norvale");
    EXPECT_EQ(at.desktop, root + L"\\Desktop");
    EXPECT_EQ(at.startMenu, root + L"\\StartMenu\\Norvale");
    EXPECT_EQ(at.programFiles, root + L"\\ProgramFiles\\Norvale");
    EXPECT_EQ(at.programData, root + L"\\ProgramData\\Norvale");
}

TEST(Locations, RootOf260CharactersIsIgnoredForTheKnownFolders) {
    ScopedElevation plain(false);
    // One character over the root limit yet well within the hook's 1023, so it is ResolveLocations
    // and not ReadTestHook that turns it down.
    ScopedVariable variable(L"NV_INSTALLER_ROOT", RootOfLength(L"C:\\nv", 260));
    Locations at = ResolveLocations(false);
    std::wstring roaming = KnownFolderPath(FOLDERID_RoamingAppData);
    // Without this, an empty known folder would make the comparisons below meaningless.
    ASSERT_FALSE(roaming.empty());
    EXPECT_EQ(at.roaming, roaming + L"\\Norvale");
    EXPECT_EQ(at.products, roaming + L"\\Norvale\\Products");
    EXPECT_EQ(at.installer, roaming + L"\\Norvale\\Installer");
    EXPECT_EQ(at.local, KnownFolderPath(FOLDERID_LocalAppData) + L"\\Norvale");
    EXPECT_EQ(at.programData, KnownFolderPath(FOLDERID_ProgramData) + L"\\Norvale");
    EXPECT_EQ(at.desktop, KnownFolderPath(FOLDERID_Desktop));
    EXPECT_EQ(at.startMenu, KnownFolderPath(FOLDERID_Programs) + L"\\Norvale");
}

TEST(Locations, CreateMakesTheFoldersOfATestRootAndNothingElse) {
    ScopedElevation plain(false);
    TempFolder temp;
    std::wstring root = temp.Join(L"root");
    ScopedVariable variable(L"NV_INSTALLER_ROOT", root);

    // Resolving without `create` must leave the disk alone, even the root itself.
    ResolveLocations(false);
    EXPECT_FALSE(temp.Exists(L"root"));

    ResolveLocations(true);
    for (const wchar_t* made : {L"root\\Roaming\\Norvale\\Products", L"root\\Roaming\\Norvale\\Installer",
                                L"root\\ProgramFiles\\Norvale", L"root\\ProgramData\\Norvale",
                                L"root\\Desktop", L"root\\StartMenu\\Norvale"}) {
        EXPECT_TRUE(temp.IsFolder(made)) << made;
    }
    // The local folder is part of the layout but is not made in advance.
    EXPECT_FALSE(temp.Exists(L"root\\Local"));
}

TEST(Locations, ProductAndServiceFolders) {
    Locations at;
    // Both base folders are still empty here, so even a valid code must not yield a path.
    EXPECT_EQ(at.ServiceFolder("brenvik.core"), L"");
    EXPECT_EQ(at.ProductFolder("brenvik.core"), L"");
    at.programFiles = L"C:\\Program Files\\Norvale";
    at.products = L"C:\\Users\\u\\AppData\\Roaming\\Norvale\\Products";
    EXPECT_EQ(at.ServiceFolder("brenvik.core"), L"C:\\Program Files\\Norvale\\brenvik.core");
    EXPECT_EQ(at.ProductFolder("brenvik.desk"),
              L"C:\\Users\\u\\AppData\\Roaming\\Norvale\\Products\\brenvik.desk");
    // A text that is not a product code gives no folder, so nothing outside is ever named.
    for (const char* code : {"..\\Documents", "..", "a\\..\\..\\b", "C:\\x", "", "Brenvik"}) {
        // Both base folders are set by now, so an empty answer can only come from the check of the
        // code.
        EXPECT_EQ(at.ProductFolder(code), L"") << code;
        EXPECT_EQ(at.ServiceFolder(code), L"") << code;
    }
}

TEST(TestHooks, ValueMustHold1To1023Characters) {
    ScopedElevation plain(false);
    // 1023 and 1024 are the two sides of the limit; 5000 is far larger than the read buffer.
    const std::pair<std::size_t, bool> cases[] = {{1, true}, {1023, true}, {1024, false}, {5000, false}};
    for (const auto& [length, honoured] : cases) {
        std::wstring value(length, L'v');
        ScopedVariable variable(L"NV_TESTS_HOOK_LENGTH", value);
        EXPECT_EQ(ReadTestHook(L"NV_TESTS_HOOK_LENGTH"), honoured ? value : L"") << length;
    }
    EXPECT_EQ(ReadTestHook(L"NV_TESTS_HOOK_NEVER_SET"), L"");
}

TEST(TestHooks, ElevatedProcessNeedsAMutexOwnedByAdministratorsOrSystem) {
    ScopedVariable variable(L"NV_TESTS_HOOK_GATE", L"redirected");
    std::wstring user = CurrentUserSid();
    // An empty SID would spoil the owner part of the descriptor text for the user's mutex.
    ASSERT_FALSE(user.empty());

    std::wstring administrators = MutexName(L"Administrators");
    std::wstring system = MutexName(L"System");
    std::wstring ordinaryUser = MutexName(L"User");
    std::wstring noOwner = MutexName(L"NoOwner");
    std::wstring absent = MutexName(L"Absent");
    // All three descriptors give everyone full access and differ only in the owner: BA is the
    // Administrators group, SY the local system account. The outcome therefore depends on the
    // owner alone.
    OwnedMutex byAdministrators(administrators, L"O:BAD:(A;;GA;;;WD)");
    OwnedMutex bySystem(system, L"O:SYD:(A;;GA;;;WD)");
    OwnedMutex byUser(ordinaryUser, L"O:" + user + L"D:(A;;GA;;;WD)");
    HANDLE withoutDescriptor = CreateMutexW(nullptr, FALSE, noOwner.c_str());
    // A mutex that could not be made would read as not trusted, and the refusals below would then
    // pass for the wrong reason.
    ASSERT_TRUE(byAdministrators.Made() && bySystem.Made() && byUser.Made() && withoutDescriptor);

    EXPECT_TRUE(HasTrustedMutexNamed(administrators));
    EXPECT_TRUE(HasTrustedMutexNamed(system));
    EXPECT_FALSE(HasTrustedMutexNamed(ordinaryUser));
    EXPECT_FALSE(HasTrustedMutexNamed(noOwner));
    EXPECT_FALSE(HasTrustedMutexNamed(absent));

    {
        ScopedElevation elevated(true);
        EXPECT_EQ(ReadTestHookGuardedBy(L"NV_TESTS_HOOK_GATE", administrators), L"redirected");
        EXPECT_EQ(ReadTestHookGuardedBy(L"NV_TESTS_HOOK_GATE", system), L"redirected");
        EXPECT_EQ(ReadTestHookGuardedBy(L"NV_TESTS_HOOK_GATE", ordinaryUser), L"");
        EXPECT_EQ(ReadTestHookGuardedBy(L"NV_TESTS_HOOK_GATE", absent), L"");
    }
    {
        // Without elevation the mutex is not consulted, so an absent one does not close the gate.
        ScopedElevation plain(false);
        EXPECT_EQ(ReadTestHookGuardedBy(L"NV_TESTS_HOOK_GATE", absent), L"redirected");
    }
    CloseHandle(withoutDescriptor);
}

TEST(TestHooks, TurnedOffHooksReadNothingEvenWithTheTrustedMutex) {
    ScopedVariable variable(L"NV_TESTS_HOOK_OFF", L"redirected");
    std::wstring administrators = MutexName(L"Off");
    OwnedMutex byAdministrators(administrators, L"O:BAD:(A;;GA;;;WD)");
    ASSERT_TRUE(byAdministrators.Made());
    ScopedElevation elevated(true);
    // Proves that the hook could be read just before, so the empty answers below come from the off
    // flag.
    ASSERT_EQ(ReadTestHookGuardedBy(L"NV_TESTS_HOOK_OFF", administrators), L"redirected");

    TurnTestHooksOff();
    // These are expectations, not assertions, so a failure still reaches the reset at the end.
    // Without that reset, the flag would keep hooks off for later tests in this process.
    EXPECT_EQ(ReadTestHookGuardedBy(L"NV_TESTS_HOOK_OFF", administrators), L"");
    EXPECT_EQ(ReadTestHook(L"NV_TESTS_HOOK_OFF"), L"");
    SetTestHooksOffForTests(false);
}

TEST(TestHooks, TheHarnessMutexOpensTheGateOfThisElevatedProcess) {
    ScopedVariable variable(L"NV_TESTS_HOOK_HARNESS", L"redirected");
    ScopedElevation elevated(true);
    // Checked first, so that a run without the harness's mutex fails with this message and not
    // with a puzzling empty value.
    ASSERT_TRUE(HasTrustedTestHookMutex()) << "the test harness holds the mutex during the tests";
    EXPECT_EQ(ReadTestHook(L"NV_TESTS_HOOK_HARNESS"), L"redirected");
}

}  // namespace
}  // namespace nv
