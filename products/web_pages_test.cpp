/*
 * Decides which web addresses may be opened and how, without starting a browser. Refused addresses
 * go through CheckPagePolicy and then OpenWebPageWith, which must call nothing that the double
 * records. The outcome cases set the four answers of a LinkDouble, hand its LinkSystem to
 * OpenWebPageWith and compare the result code, the text and the recorded calls in order.
 */
#include "products/web_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "products/prerequisites.h"

namespace nv {
namespace {

// The tests' addresses are ASCII.
std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}
std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// A link system whose answers the test sets, recording what was asked of it.
struct LinkDouble {
    bool administrator = false;
    bool shellUnelevated = true;
    bool shellOpens = true;
    bool directOpens = true;
    std::vector<std::string> calls;

    // The functions capture this double by pointer, so it must stay alive and in place while the
    // returned LinkSystem is in use. The administrator question is the one call that leaves no
    // record.
    LinkSystem System() {
        LinkSystem s;
        s.runningAsAdministrator = [this] { return administrator; };
        s.shellRunsUnelevated = [this] {
            calls.push_back("shell-check");
            return shellUnelevated;
        };
        s.openThroughShell = [this](const std::wstring& address) {
            calls.push_back("shell:" + Narrow(address));
            return shellOpens;
        };
        s.openDirectly = [this](const std::wstring& address) {
            calls.push_back("direct:" + Narrow(address));
            return directOpens;
        };
        return s;
    }
};

const std::wstring kWebView2 = Widen(ComponentDownloadPage("webview2"));

TEST(WebPagesTest, AllowsExactlyTheComponentPages) {
    const std::vector<std::wstring> pages = AllowedPages();
    // ASSERT stops the test here on a wrong count, since the next line indexes the first two
    // pages.
    ASSERT_EQ(pages.size(), 4u);  // the two .NET runtimes share one page
    EXPECT_EQ(pages[0], pages[1]);
    for (const std::wstring& page : pages) {
        EXPECT_EQ(CheckPagePolicy(page), "") << Narrow(page);
    }
}

TEST(WebPagesTest, RefusesEverythingElseWithTheRightSentence) {
    const std::wstring dotnet = AllowedPages()[0];
    std::wstring upperScheme = dotnet;
    // Both replacements cover the five letters of "https": the first changes only their case, the
    // second puts four letters there and so drops the s.
    upperScheme.replace(0, 5, L"HTTPS");
    std::wstring plainHttp = dotnet;
    plainHttp.replace(0, 5, L"http");
    struct Case {
        std::wstring address;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {upperScheme, kPageNotWebText},
        {dotnet + L"/", kPageNotNamedText},
        {plainHttp, kPageNotNamedText},
        {dotnet + L"?x=1", kPageNotNamedText},
        {dotnet.substr(0, dotnet.size() - 1), kPageNotNamedText},
        {L"https://example.com/download", kPageNotNamedText},
        {L"file:///C:/Windows/System32/calc.exe", kPageNotWebText},
        {L"C:\\Windows\\System32\\calc.exe", kPageNotWebText},
        {L"ftp://dotnet.microsoft.com/download/dotnet", kPageNotWebText},
        {L" " + dotnet, kPageNotWebText},
        {L"", kPageNotWebText},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckPagePolicy(c.address), c.refusal) << Narrow(c.address);
        LinkDouble link;
        const OpenPageResult result = OpenWebPageWith(c.address, link.System());
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.text, "Not opened: " + c.refusal);
        EXPECT_TRUE(link.calls.empty()) << "a refused address reached the system";
    }
}

TEST(WebPagesTest, EachOutcomeThroughTheLinkSystem) {
    const std::string page = Narrow(kWebView2);
    struct Case {
        const char* name;
        bool administrator, shellUnelevated, shellOpens, directOpens;
        std::int32_t code;
        std::string text;
        std::vector<std::string> calls;
    };
    // Without administrator rights the shell is not even asked about. In the last two cases
    // directOpens stays true, so a fallback to a direct open would show up in both the code and
    // the calls.
    const std::vector<Case> cases = {
        {"opened directly", false, true, true, true, 0, "", {"direct:" + page}},
        {"direct open failed", false, true, true, false, 1, kPageNotOpenedText, {"direct:" + page}},
        {"opened through the shell", true, true, true, true, 0, "", {"shell-check", "shell:" + page}},
        {"shell elevated", true, false, true, true, 1, kPageAdministratorText, {"shell-check"}},
        {"shell open failed",
         true,
         true,
         false,
         true,
         1,
         kPageAdministratorText,
         {"shell-check", "shell:" + page}},
    };
    for (const Case& c : cases) {
        LinkDouble link;
        link.administrator = c.administrator;
        link.shellUnelevated = c.shellUnelevated;
        link.shellOpens = c.shellOpens;
        link.directOpens = c.directOpens;
        const OpenPageResult result = OpenWebPageWith(kWebView2, link.System());
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_EQ(result.text, c.text) << c.name;
        // As administrator the page is never opened directly: a browser would run elevated.
        EXPECT_EQ(link.calls, c.calls) << c.name;
    }
}

}  // namespace
}  // namespace nv
