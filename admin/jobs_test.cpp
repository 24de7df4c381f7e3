/*
 * Pins down how job members are read and how a result looks as JSON, working on objects in memory
 * without job files. The expected JSON is compared as whole text, so the order of the members is
 * fixed along with their names and values.
 */
#include <gtest/gtest.h>

#include "admin/jobs.h"

namespace nv {
namespace {

// Builds a job with one member of any type under test, so wrong types can be tried as easily as
// wrong text.
Job JobWith(std::string_view name, Json value) {
    Job job = Json::MakeObject();
    job.Set("op", Json::FromText("start"));
    job.Set(name, std::move(value));
    return job;
}

TEST(JobTest, EmailIsReadOnlyWhenShortAndFreeOfControlBytes) {
    // 320 bytes is the last length that passes and 321 the first that fails. Tab and line feed lie
    // below 0x20 and empty the answer; 0x7F and the two bytes of a UTF-8 letter do not, so that
    // text comes back unchanged.
    struct {
        Json value;
        std::string expected;
    } cases[] = {
        {Json::FromText(std::string(320, 'a')), std::string(320, 'a')},
        {Json::FromText(std::string(321, 'a')), ""},
        {Json::FromText("a\tb@example.com"), ""},
        {Json::FromText("a@example.com\n"), ""},
        {Json::FromText("\x7F\xC3\xA9@example.com"), "\x7F\xC3\xA9@example.com"},
        {Json::FromNumber(3), ""},
        {Json::FromBool(true), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JobEmail(JobWith("email", c.value)), c.expected) << c.value.Dump();
    // A job without the member takes the null branch of JobEmail.
    EXPECT_EQ(JobEmail(Json::MakeObject()), "");
}

TEST(JobTest, CoreApplyOrStartIsExactlyTheCoreCodeWithApplyOrStart) {
    // Each refused row differs from an accepted one in a single respect: the operation, the code,
    // or only the letter case.
    struct {
        const char* op;
        const char* code;
        bool expected;
    } cases[] = {
        {"apply", "brenvik.core", true},   {"start", "brenvik.core", true},
        {"remove", "brenvik.core", false}, {"stop", "brenvik.core", false},
        {"start", "other.product", false}, {"start", "Brenvik.Core", false},
        {"APPLY", "brenvik.core", false},
    };
    for (const auto& c : cases) {
        Job job = Json::MakeObject();
        job.Set("op", Json::FromText(c.op));
        job.Set("code", Json::FromText(c.code));
        EXPECT_EQ(IsCoreApplyOrStart(job), c.expected) << c.op << " " << c.code;
    }
}

TEST(JobTest, ResultObjectHasItsOptionalMembersOnlyWhenSet) {
    Result plain = Result::Failure("No.");
    // The four fixed members appear even when empty, while the optional ones are absent.
    EXPECT_EQ(ResultToJson(plain).Dump(), R"({"ok":false,"message":"No.","value":"","activation":""})");

    Result full;
    full.ok = true;
    full.message = "Installed and running.";
    full.value = "v";
    full.activation = "chosen";
    full.statement = "c3Q=";
    full.statementReason = "r";
    full.statementLocked = true;
    full.door = "kept";
    Json json = ResultToJson(full);
    EXPECT_EQ(json.Dump(),
              R"({"ok":true,"message":"Installed and running.","value":"v","activation":"chosen",)"
              R"("statement":"c3Q=","statementReason":"r","statementLocked":true,"door":"kept"})");
    // Read from the object itself and not from its text, so this half does not depend on the
    // parser.
    Result back = ResultFromJson(json);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.message, full.message);
    EXPECT_EQ(back.statement, full.statement);
    EXPECT_EQ(back.statementReason, full.statementReason);
    EXPECT_TRUE(back.statementLocked);
    EXPECT_EQ(back.door, full.door);
}

TEST(JobTest, ResultMembersOfAnotherTypeReadAsFalseOrEmpty) {
    // Nothing is converted: the text "true" and the number 1 both read as false, and 5 reads as
    // empty text. "door" has the right type and is still read beside the bad members, while
    // "extra" is ignored.
    auto parsed = Json::Parse(R"({"ok":"true","message":5,"statementLocked":1,"door":"d","extra":true})");
    ASSERT_TRUE(parsed);
    Result result = ResultFromJson(*parsed);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "");
    EXPECT_FALSE(result.statementLocked);
    EXPECT_EQ(result.door, "d");
    // A value that is not an object reads as a failed result.
    EXPECT_FALSE(ResultFromJson(Json::FromText("x")).ok);
}

}  // namespace
}  // namespace nv
