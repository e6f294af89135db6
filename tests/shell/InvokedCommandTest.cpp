/*
 * Checks how a plugin command hands out its arguments and how a plugin result is put together. The
 * argument cases form a table of small lambdas that read from two shared constant commands; one
 * parameterized test runs each lambda and expects either no exception or a PlatformException of
 * the given name. The result test calls the factory functions directly and looks at status,
 * payload and keep flag.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "InvokedCommand.h"
#include "PlatformException.h"
#include "PluginResult.h"

namespace shell {
namespace {

// Index 0 holds text, 1 a number, 2 a list with one text and 3 a null, so 4 is the first index
// past the end.
const InvokedCommand command("Test1", "Test", "act", {Value("pin"), Value(3), Value(List{Value("a")}), Value()});
// The null follows a good element, so checking only the first entry of the list would not find it.
const InvokedCommand withNullInAList("Test2", "Test", "act", {Value(List{Value("b"), Value()})});

struct AccessCase {
    const char* name;
    // Cases that should succeed carry their own value check inside the lambda; the failing ones
    // discard what they read.
    std::function<void()> access;
    const char* exception;  // null: no exception
};

class ArgumentAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(ArgumentAccess, RaisesThePlatformExceptionForAMissingOrMistypedArgument)
{
    const auto& c = GetParam();
    if (!c.exception) {
        EXPECT_NO_THROW(c.access());
        return;
    }
    try {
        c.access();
        // This records a failure without leaving the block. An exception of another type passes
        // the handler below and is reported by the test framework.
        ADD_FAILURE() << "no exception";
    } catch (const PlatformException& exception) {
        EXPECT_EQ(exception.name(), c.exception);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test: the description must begin with the exception's name.
        EXPECT_EQ(exception.debugDescription().rfind(c.exception, 0), 0u) << exception.debugDescription();
    }
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentAccess,
    ::testing::Values(
        AccessCase{"text", [] { EXPECT_EQ(command.argumentAtIndex(0).text(), "pin"); }, nullptr},
        AccessCase{"list_of_text", [] { EXPECT_EQ(command.argumentAtIndex(2).list().at(0).text(), "a"); }, nullptr},
        AccessCase{"index_beyond_the_list", [] { command.argumentAtIndex(4); }, kRangeException},
        AccessCase{"number_as_text", [] { command.argumentAtIndex(1).text(); }, kInvalidArgumentException},
        AccessCase{"null_as_text", [] { command.argumentAtIndex(3).text(); }, kInvalidArgumentException},
        AccessCase{"text_as_list", [] { command.argumentAtIndex(0).list(); }, kInvalidArgumentException},
        AccessCase{"list_as_bytes", [] { command.argumentAtIndex(2).bytes(); }, kInvalidArgumentException},
        AccessCase{"text_at_index", [] { EXPECT_EQ(command.textAtIndex(0), "pin"); }, nullptr},
        AccessCase{"text_list_at_index", [] { EXPECT_EQ(command.textListAtIndex(2), std::vector<std::string>{"a"}); },
                   nullptr},
        AccessCase{"text_at_index_beyond_the_list", [] { command.textAtIndex(4); }, kRangeException},
        AccessCase{"number_at_index_as_text", [] { command.textAtIndex(1); }, kInvalidArgumentException},
        AccessCase{"text_at_index_as_text_list", [] { command.textListAtIndex(0); }, kInvalidArgumentException},
        AccessCase{"null_element_in_a_text_list", [] { withNullInAList.textListAtIndex(0); },
                   kInvalidArgumentException}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PluginResult, CarriesStatusPayloadAndNoKeepFlag)
{
    EXPECT_TRUE(PluginResult::withText(CommandStatusOK, std::nullopt).payload().isNull());
    EXPECT_EQ(PluginResult::withText(CommandStatusError, "Error occurred").payload().text(), "Error occurred");
    const auto bytes = PluginResult::withBytes(CommandStatusOK, {1, 2});
    // The statuses are compared as plain numbers, 1 for OK and 9 for an error, so renumbering the
    // enumeration fails here.
    EXPECT_EQ(bytes.status(), 1u);
    EXPECT_EQ(bytes.payload().bytes(), (Bytes{1, 2}));
    EXPECT_FALSE(bytes.keepCallback());
    EXPECT_EQ(PluginResult::withList(CommandStatusError, {}).status(), 9u);
}

}  // namespace
}  // namespace shell
