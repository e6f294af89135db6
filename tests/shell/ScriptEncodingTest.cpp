/*
 * Checks the text that values become when they are placed in a script, and the base64 form used
 * for bytes. A table pairs values with the exact literal expected. A separate test repeats number
 * output under a locale with a decimal comma, which it builds, switches to and undoes itself. The
 * last test looks at the length and line breaks of a large base64 text.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include <unistd.h>

#include "ScriptEncoding.h"

namespace shell {
namespace {

struct EncodingCase {
    const char* name;
    Value value;
    const char* literal;
};

class ScriptLiteral : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(ScriptLiteral, IsJsonTheScriptCanEvaluate)
{
    EXPECT_EQ(toScriptLiteral(GetParam().value), GetParam().literal);
}

// Doubles are written with up to 17 significant digits, enough to read back the same number, hence
// 0.10000000000000001. Escaping "<" keeps "</script>" from closing a surrounding script element. A
// plain "__proto__" key would set the object's prototype; the computed form creates an ordinary
// property. The text with \xff is split in two because the "b" would otherwise join the hex
// escape, and the embedded NUL needs the explicit length 3 because construction would stop at it.
// Four bytes give eight base64 characters, two of them padding.
INSTANTIATE_TEST_SUITE_P(
    Values, ScriptLiteral,
    ::testing::Values(
        EncodingCase{"null", Value(), "null"},
        EncodingCase{"booleans", Value(List{Value(true), Value(false)}), "[true,false]"},
        EncodingCase{"integers_without_fraction", Value(List{Value(0), Value(-7), Value(int64_t{1} << 53)}),
                     "[0,-7,9007199254740992]"},
        EncodingCase{"fractions_exactly", Value(List{Value(0.1), Value(2.5)}), "[0.10000000000000001,2.5]"},
        EncodingCase{"numbers_json_cannot_carry",
                     Value(List{Value(std::nan("")), Value(std::numeric_limits<double>::infinity())}), "[null,null]"},
        EncodingCase{"quotes_and_controls", Value(std::string("a\"b\\c\n\r\t\x01")), R"("a\"b\\c\n\r\t\u0001")"},
        EncodingCase{"line_and_paragraph_separators", Value("x\u2028y\u2029z"), R"("x\u2028y\u2029z")"},
        EncodingCase{"script_end_tag", Value("</script>"), R"("\u003c/script>")"},
        EncodingCase{"non_ascii_kept", Value("ファイル選択"), "\"ファイル選択\""},
        EncodingCase{"invalid_utf8_replaced",
                     Value(std::string("a\xff"
                                       "b")),
                     "\"a\xef\xbf\xbd"
                     "b\""},
        EncodingCase{"embedded_nul", Value(std::string("a\0b", 3)), R"("a\u0000b")"},
        EncodingCase{"dictionary_keys_escaped", Value(Dictionary{{"k\"", Value(1)}, {"a", Value()}}),
                     R"({"a":null,"k\"":1})"},
        EncodingCase{"proto_key_as_computed_key", Value(Dictionary{{"__proto__", Value(1)}, {"a", Value()}}),
                     R"({["__proto__"]:1,"a":null})"},
        EncodingCase{"bytes_as_array_buffer_record", Value(Bytes{0, 1, 0xfe, 0xff}),
                     R"({"type":"ArrayBuffer","data":"AAH+/w=="})"},
        EncodingCase{"empty_bytes", Value(Bytes{}), R"({"type":"ArrayBuffer","data":""})"}),
    [](const auto& info) { return std::string(info.param.name); });

// GTK sets the user's locale when the application starts; a locale with a decimal comma must not
// reach the numbers in a script (there "2,5" is two numbers). The locale is built here, since the
// machine may have none with a comma.
TEST(ScriptLiteralNumbers, KeepTheirPointInALocaleWithADecimalComma)
{
    const auto folder = std::filesystem::temp_directory_path() / ("comma-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "comma.src") << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                                           "grouping 3;3\nEND LC_NUMERIC\n";
    // Warnings about the categories left out make localedef answer 1; the locale is written anyway.
    const std::string build = "localedef -c -f ANSI_X3.4-1968 -i '" + (folder / "comma.src").string() + "' '"
                              + (folder / "comma").string() + "' >/dev/null 2>&1";
    // The exit status is not used; whether setlocale accepts the result decides if the test can go
    // on.
    [[maybe_unused]] const int built = std::system(build.c_str());
    // The C library looks for "comma" in this folder only if the variable is set before setlocale
    // is called.
    setenv("LOCPATH", folder.c_str(), 1);
    const bool switched = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    char shown[16] = "";
    // A control print: "2,5" proves that the comma is in force, since otherwise the literal would
    // look right without testing anything.
    std::snprintf(shown, sizeof shown, "%.1f", 2.5);
    const std::string literal = toScriptLiteral(Value(List{Value(2.5), Value(-0.1), Value(1e300), Value(3)}));
    // The locale belongs to the whole process. It is restored before the skip and the assertion,
    // which both leave the function early and would pass the comma on to later tests.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    std::filesystem::remove_all(folder);
    if (!switched)
        GTEST_SKIP() << "no locale with a decimal comma could be made";

    ASSERT_STREQ(shown, "2,5") << "the locale did not take effect";
    EXPECT_EQ(literal, "[2.5,-0.10000000000000001,1.0000000000000001e+300,3]");
}

TEST(Base64, HasNoLineBreaksForLargeData)
{
    const Bytes bytes(100000, 0xab);
    const std::string encoded = base64Encode(bytes);
    // Every started group of three bytes gives four characters: (100000 + 2) / 3 is 33334, times 4
    // is 133336.
    EXPECT_EQ(encoded.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace shell
