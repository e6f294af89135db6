// The budget of one call, checked three times: by the script check as the page script runs it (before
// it encodes the list), as the relay runs it (on the list as posted), and by the native decoding of
// the posted message. On one argument list all three agree, at the edges of the budget too. Runs on a
// bare script engine: values are the engine's own, typed arrays too.
#include <gtest/gtest.h>

#include <jsc/jsc.h>

#include <memory>
#include <string>

#include "CallBudget.h"
#include "ScriptBridge.h"

namespace {

struct BudgetCase {
    const char* name;
    const char* args;  // a script expression
    bool fits;
};

// Helpers for the cases; encoded() is the list as the page script posts it.
constexpr char kHelpers[] = R"(
  var sparse = function (length) { const a = []; a.length = length; return a; };
  var nest = function (value, depth) { for (let i = 0; i < depth; i++) value = i % 2 ? [value] : {v: value}; return value; };
  var encoded = function (args) {
    return Array.isArray(args) ? args.map(a => a instanceof ArrayBuffer || ArrayBuffer.isView(a)
                                             ? {type: 'ArrayBuffer', data: 'AAE='} : a) : args;
  };
)";

// A bare script engine with the cases' helpers and the check (fits).
class ScriptEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        context_.reset(jsc_context_new());
        run(kHelpers);
        run(("var fits = " + shell::callBudgetScript() + ";").c_str());
    }
    using Owned = std::unique_ptr<JSCValue, decltype(&g_object_unref)>;
    Owned run(const char* script)
    {
        Owned value(jsc_context_evaluate(context_.get(), script, -1), g_object_unref);
        JSCException* exception = jsc_context_get_exception(context_.get());
        EXPECT_EQ(exception, nullptr) << (exception ? jsc_exception_get_message(exception) : "") << "\n" << script;
        return value;
    }
    bool check(const char* script) { return jsc_value_to_boolean(run(script).get()); }

    std::unique_ptr<JSCContext, decltype(&g_object_unref)> context_{nullptr, g_object_unref};
};

class CallBudget : public ScriptEngine, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(CallBudget, TheScriptAndTheNativeSideAgree)
{
    const BudgetCase& c = GetParam();
    run((std::string("var args = ") + c.args + "; var posted = encoded(args);").c_str());
    EXPECT_EQ(check("fits(args, true)"), c.fits) << "as the page script checks";
    EXPECT_EQ(check("fits(posted, false)"), c.fits) << "as the relay checks";
    const auto message =
        run("({document: '0123abcd', call: {callbackId: 'c', service: 'Test', action: 'echo', args: posted}})");
    const shell::ScriptBridge::Message decoded = shell::ScriptBridge::decode(message.get(), 7);
    EXPECT_EQ(decoded.command.has_value(), c.fits) << "as the native side decodes";
    EXPECT_EQ(decoded.refusedCallbackId, c.fits ? "" : "7/0123abcd/c");
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, CallBudget,
    ::testing::Values(
        // The list's own elements count; so does every element and entry within, at any depth.
        BudgetCase{"values_at_the_budget", "[sparse(999999)]", true},
        BudgetCase{"one_value_over", "[sparse(1000000)]", false},
        BudgetCase{"a_list_over_the_budget_alone", "sparse(1000001)", false},
        BudgetCase{"spread_over_levels_at_the_budget", "[[sparse(499998)], {k: sparse(499998)}]", true},
        BudgetCase{"spread_over_levels_one_over", "[[sparse(499998)], {k: sparse(499999)}]", false},
        BudgetCase{"a_dense_list_over", "[new Array(1000001).fill(0)]", false},
        // A typed array counts its length, before its elements are listed.
        BudgetCase{"typed_array_at_the_budget", "[sparse(999000), {t: new Uint8Array(997)}]", true},
        BudgetCase{"typed_array_one_over", "[sparse(999000), {t: new Float64Array(998)}]", false},
        BudgetCase{"typed_array_of_16_mib", "[{bytes: new Uint8Array(16 << 20)}]", false},
        // Buffers and array-buffer records at the top level of the list are bytes: only their place counts.
        BudgetCase{"top_level_buffers_cost_their_place",
                   "[sparse(999996), new Uint8Array(50), new ArrayBuffer(50), {type: 'ArrayBuffer', data: 'AA=='}]",
                   true},
        BudgetCase{"a_record_of_another_type_counts", "[sparse(999998), {type: 'other', data: 'AA=='}]", false},
        BudgetCase{"a_record_below_the_top_level_counts", "[sparse(999997), [{type: 'ArrayBuffer', data: 'AA=='}]]",
                   false},
        // Nesting: the list's elements are at level 1; values below level 512 are too deep.
        BudgetCase{"nested_to_the_deepest_level", "[nest('core', 511)]", true},
        BudgetCase{"nested_one_level_deeper", "[nest('core', 512)]", false},
        BudgetCase{"nested_1000_deep", "[nest('core', 1000)]", false},
        BudgetCase{"a_typed_array_at_the_deepest_level_with_elements", "[nest(new Uint8Array(1), 511)]", false},
        BudgetCase{"an_empty_typed_array_at_the_deepest_level", "[nest(new Uint8Array(0), 511)]", true},
        BudgetCase{"a_value_that_holds_itself", "(() => { const o = {k: 1}; o.self = o; return [o]; })()", false},
        BudgetCase{"no_list", "'text'", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A top-level record with more than its type and data is no byte buffer to the scripts: every field
// is copied out of the page and into the message, so each counts, as a dictionary's would.
TEST_F(ScriptEngine, ARecordWithMoreFieldsCountsThem)
{
    run("var record = [{type: 'ArrayBuffer', data: '', more: new Array(1000001).fill(0)}];");
    EXPECT_FALSE(check("fits(record, true)")) << "as the page script checks";
    EXPECT_FALSE(check("fits(record, false)")) << "as the relay checks";
    EXPECT_TRUE(check("fits([sparse(999995), {type: 'ArrayBuffer', data: '', more: 1}], false)"));
    EXPECT_FALSE(check("fits([sparse(999996), {type: 'ArrayBuffer', data: '', more: 1}], false)"));
}

// A call marked refused (its arguments stayed in the page, or in the relay) is answered with the
// refusal, whatever it still carries.
TEST_F(ScriptEngine, ACallMarkedRefusedIsRefused)
{
    const auto message =
        run("({document: 'ab', call: {callbackId: 'c', service: 'S', action: 'a', refused: true, args: [1]}})");
    const shell::ScriptBridge::Message decoded = shell::ScriptBridge::decode(message.get(), 1);
    EXPECT_FALSE(decoded.command);
    EXPECT_EQ(decoded.refusedCallbackId, "1/ab/c");
}

}  // namespace
