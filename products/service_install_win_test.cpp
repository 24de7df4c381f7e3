// The whole road of a service product under Wine: a package holding the stand-in service, served
// by the API double, verified, handed to the administrator side (called directly: every process is
// elevated here), registered with the real service manager and started; an update whose
// registration fails brings the old version back and restarts it; a good update; the removal.
#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/service_product.h"
#include "testing/api_double.h"
#include "testing/release_signer.h"
#include "testing/temp_folder.h"
#include "testing/test_service.h"
#include "testing/zip_builder.h"

namespace nv {
namespace {

using test::ApiDouble;

// The real service manager, except that Register can be told to fail after it has written the
// new settings, as a registration that fails at its restart actions does.
class RegisterFailsAfterWriting : public ServiceControl {
public:
    // Everything but Register passes straight through, so the states the test reads are those of
    // the real service manager.
    ServiceStatus Query(const std::wstring& name) override { return real.Query(name); }
    std::string Stop(const std::wstring& name, std::uint32_t ms) override { return real.Stop(name, ms); }
    std::string Start(const std::wstring& name, std::uint32_t ms) override { return real.Start(name, ms); }
    // The real registration runs first, so the caller is told of a failure while the service
    // already has the new settings, and has to bring the old ones back.
    std::string Register(const ServiceDefinition& definition) override {
        std::string text = real.Register(definition);
        // A real failure passes through unchanged and leaves failNext set. The flag is cleared on
        // use, so a later registration on the way back can succeed.
        if (text.empty() && failNext) {
            failNext = false;
            return "The restart actions cannot be set.";
        }
        return text;
    }
    std::string Remove(const std::wstring& name) override { return real.Remove(name); }
    bool List(std::vector<std::wstring>& names, std::string& error) override {
        return real.List(names, error);
    }
    std::string SetAutomaticStart(const std::wstring& name, bool automatic) override {
        return real.SetAutomaticStart(name, automatic);
    }

    ServiceControl& real = RealServiceControl();
    bool failNext = false;
};

// Runs the install engine with the administrator steps replaced by direct calls on control_, all
// paths under a temporary root and the packages under a prefix of its own on the API double.
class ServiceInstallTest : public testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_TEST_SERVICE();
        NV_REQUIRE_API_DOUBLE();
        // These bytes become bin/core.exe in every package that Serve builds.
        ASSERT_TRUE(ReadWholeFile(test::TestServiceProgram(), serviceProgram_));
        // Program Files and the installer's data both lie below the temporary folder, so the
        // machine's own folders stay untouched.
        locations_ = LocationsUnderRoot(temp_.Path());
        ASSERT_TRUE(SafeMakeFolders(locations_.installer));
        ASSERT_TRUE(SafeMakeFolders(locations_.programFiles));
        prefix_ = ApiDouble::UniquePrefix();
        // Gives the same answer for any component, so the outcome does not depend on what this
        // machine has installed.
        options_.probe = [](const std::string&) { return ComponentStatus{true, "99.0"}; };
        // What the administrator step does before it hands over: unpack into the staging folder.
        options_.installService = [this](ServiceApply apply) {
            // The staging folder lies beside the product folder: brenvik.core is unpacked into
            // brenvik.core.new. apply is taken by value because this fills it in.
            apply.staging = apply.folder + L".new";
            // The hash of the release goes along with the download, and a failed unpack returns
            // before the service is touched.
            Result unpacked = UnpackIntoStaging(apply.download, apply.exe, apply.staging, {}, nullptr,
                                                apply.release.sha256);
            if (!unpacked.ok)
                return unpacked;
            return ApplyServiceInstall(control_, apply);
        };
        // Removal uses the same control_ as the install; the product's second argument is not
        // needed here.
        options_.removeService = [this](const std::wstring& service, const std::string&,
                                        const std::wstring& folder) {
            return RemoveServiceAsAdministrator(control_, service, folder);
        };
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp ended early, and then there may be no prefix to
        // reset.
        if (!prefix_.empty())
            ApiDouble::Reset(prefix_);
    }

    // Builds, serves and signs a package for one version. Versions differ only in version.txt and
    // the product's version fields, so a line in starts.txt tells which version ran.
    Product Serve(const std::string& version) {
        testzip::Zip package;
        package.entries = {{.name = "bin/"},
                           {.name = "bin/core.exe", .data = serviceProgram_, .method = 8},
                           {.name = "bin/version.txt", .data = version}};
        Product p;
        // An ASSERT would not compile here, as it can only return from a function without a
        // result.
        EXPECT_TRUE(test::ServePackage(prefix_ + "/brenvik.core-" + version + ".zip", package.Build(), p));
        p.code = "brenvik.core";
        p.name = "Norvale Core";
        p.type = ProductType::Service;
        p.version = version;
        p.platform = "win-x64";
        p.exe = "bin/core.exe";
        p.serviceName = WideToUtf8(service_);
        // Signing comes last because a field changed afterwards would not match what was signed.
        return SignedProduct(p);
    }
    std::wstring Folder() const { return locations_.ServiceFolder("brenvik.core"); }
    // The file lies inside the product folder and so shares its fate: it comes back with a
    // restored version and is gone after a successful update.
    std::string Starts() const {
        std::string bytes;
        ReadWholeFile(Folder() + L"\\bin\\starts.txt", bytes);
        return bytes;
    }

    TempFolder temp_;
    Locations locations_;
    InstallerState state_;
    EngineOptions options_;
    RegisterFailsAfterWriting control_;
    std::string serviceProgram_;
    std::string prefix_;
    std::wstring service_ = test::UniqueServiceName();
    // Declared after service_, whose value it needs, and destroyed before it.
    test::ServiceCleanup cleanup_{service_};
};

// One install carries through all the stages, so each stage starts from the service, the folder
// and the state_ of the one before.
TEST_F(ServiceInstallTest, InstallsUpdatesWithAWayBackAndRemovesAServiceProduct) {
    std::vector<std::string> phases;
    // Progress can report the same phase many times, so only changes are kept: A, A, B is stored
    // as A, B.
    const ProgressSink sink = [&](const std::string& phase, std::uint64_t, std::uint64_t) {
        if (phases.empty() || phases.back() != phase)
            phases.push_back(phase);
        return true;
    };
    const Result installed = InstallServiceProduct(locations_, Serve("1.0"), state_, sink, options_);
    ASSERT_TRUE(installed.ok) << installed.message;
    EXPECT_EQ(installed.message, "Norvale Core 1.0: Installed and running.");
    EXPECT_EQ(phases.back(), "Installing the service");
    ServiceStatus status = RealServiceControl().Query(service_);
    // Serve names no account; the install derives this virtual account from the service's name,
    // and Windows manages it without a password.
    EXPECT_EQ(status.account, L"NT SERVICE\\" + service_);
    EXPECT_EQ(status.state, kServiceRunning);
    // The forward slash of bin/core.exe in the product has become a backslash, and the whole path
    // is quoted.
    EXPECT_EQ(status.commandLine, L"\"" + Folder() + L"\\bin\\core.exe\"");
    EXPECT_EQ(status.description, L"Part of Norvale: Norvale Core.");
    EXPECT_EQ(Starts(), "1.0\n");
    // The downloaded archive does not stay behind after a successful install.
    EXPECT_FALSE(temp_.Exists(L"Roaming\\Norvale\\Installer\\downloads\\brenvik.core-1.0.zip"));

    // The record that the product rows read, the same after a save and a load.
    ASSERT_TRUE(SaveState(locations_.installer + L"\\state.json", state_));
    const InstallerState saved = LoadState(locations_.installer + L"\\state.json");
    const InstalledProduct* record = saved.FindProduct("brenvik.core");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->version, "1.0");
    EXPECT_EQ(record->type, "service");
    EXPECT_EQ(record->serviceName, WideToUtf8(service_));
    EXPECT_EQ(record->folder, WideToUtf8(Folder()));
    EXPECT_EQ(record->exe, "bin/core.exe");
    EXPECT_EQ(record->name, "Norvale Core");
    EXPECT_EQ(record->channel, "production");
    EXPECT_EQ(record->shortcut, "");

    // The update's registration fails: the old version comes back and runs again.
    control_.failNext = true;
    // Serves 2.0 while 1.0 runs, so the files have been swapped and the new settings written by
    // the time the failure is reported.
    const Result failed = InstallServiceProduct(locations_, Serve("2.0"), state_, {}, options_);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(
        failed.message,
        "The service could not be registered: The restart actions cannot be set. The old version was kept.");
    EXPECT_EQ(RealServiceControl().Query(service_).state, kServiceRunning);
    // Two lines show both halves of the way back: the original folder returned with its first
    // line, and the old version was started again.
    EXPECT_EQ(Starts(), "1.0\n1.0\n");
    EXPECT_FALSE(temp_.Exists(L"ProgramFiles\\Norvale\\brenvik.core.old"));
    // The record changes only with a successful install, so it still agrees with the folder.
    EXPECT_EQ(state_.FindProduct("brenvik.core")->version, "1.0");

    // failNext was used up by the failed attempt, so the same version now goes through.
    const Result updated = InstallServiceProduct(locations_, Serve("2.0"), state_, {}, options_);
    ASSERT_TRUE(updated.ok) << updated.message;
    EXPECT_EQ(updated.message, "Norvale Core 2.0: Installed and running.");
    // A single line: the new folder began without the old starts.txt, and 2.0 was started once.
    EXPECT_EQ(Starts(), "2.0\n");
    EXPECT_EQ(state_.FindProduct("brenvik.core")->version, "2.0");
    // The update replaced the product's record and did not add a second one.
    EXPECT_EQ(state_.products.size(), 1u);

    const Result removed = RemoveServiceProduct(locations_, "brenvik.core", state_, options_);
    ASSERT_TRUE(removed.ok) << removed.message;
    EXPECT_EQ(removed.message, "Removed.");
    EXPECT_EQ(RealServiceControl().Query(service_).state, kServiceNotInstalled);
    // The Norvale folder goes too, as this was the last product in it.
    EXPECT_FALSE(temp_.Exists(L"ProgramFiles\\Norvale"));
    EXPECT_EQ(state_.FindProduct("brenvik.core"), nullptr);
}

}  // namespace
}  // namespace nv
