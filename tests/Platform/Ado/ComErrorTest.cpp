// Error texts of the object model and of the database layer.
#include <gtest/gtest.h>

#include "Platform/Ado/Ado.h"
#include "Platform/Ado/Provider.h"
#include "Server/Ferrowin/database/ADOErrorHolder.h"
#include "Server/Ferrowin/database/VariantText.h"

using namespace Ado;

namespace {

// Each case builds a ComError from a raw code and checks the code-meaning text. Codes above
// 0x80040200 read as IDispatch error #(code − 0x80040200): for example 0x80040E14 − 0x80040200 =
// 0xC14 = 3092. Code 0x80040200 itself, and a code outside that range with no system text, falls
// back to "Unknown error" and eight hex digits.
TEST(ComError, CodeMeaning) {
    struct {
        std::uint32_t hr;
        const char* meaning;
    } cases[] = {
        {0x80040201, "IDispatch error #1"},    {0x80040200, "Unknown error 0x80040200"},
        {0x80040E14, "IDispatch error #3092"}, {0x12345678, "Unknown error 0x12345678"},
        {0x80004005, "Unspecified error"},  // system text without its CR LF
    };
    for (const auto& c : cases) {
        ComError error(Hr(c.hr), "d", "s");
        EXPECT_STREQ(c.meaning, error.ErrorMessage()) << std::hex << c.hr;
        // ErrorMessage returns a character pointer, and EXPECT_EQ compares the two addresses, not
        // the contents, so this passes only when both calls hand back the same buffer.
        EXPECT_EQ(error.ErrorMessage(), error.ErrorMessage());  // kept, not made again
    }
}

TEST(ComError, ReportsOfTheLayer) {
    ComError error(kDbErrorsInCommand, "Incorrect syntax", "Provider");
    // The short form is "ADO Error: ", then the description, then the code in lowercase hex in
    // parentheses. The long report puts the heading, then one tab-indented line each for the code,
    // its meaning, the source and the description.
    EXPECT_EQ("ADO Error: Incorrect syntax(80040e14)", FormatAdoError(error));
    EXPECT_EQ(
        "CADOCommand Error\n\tCode = 80040e14\n\tCode meaning = IDispatch error #3092\n"
        "\tSource = Provider\n\tDescription = Incorrect syntax\n",
        FormatComErrorReport("CADOCommand Error", error));
    // With an empty description and the fourth argument false, the short form shows "(null)" where
    // the description would go.
    ComError bare(kEPointer, "", "", false);
    EXPECT_EQ("ADO Error: (null)(80004003)", FormatAdoError(bare));
    // Texts longer than the layer's limit are cut to 512 characters, here from 600.
    EXPECT_EQ(512u, CutErrorText(std::string(600, 'x')).size());
}

TEST(VariantText, NumbersAndDates) {
    // Trailing zeros are dropped but the point stays ("3."). The float 0.1f really holds about
    // 0.10000000149, which 10 significant digits show as 0.1000000015. Large magnitudes switch to
    // exponent form.
    EXPECT_EQ("3.", FormatSignificant(3.0, 20));
    EXPECT_EQ("0.1000000015", FormatSignificant(0.1f, 10));
    EXPECT_EQ("1e+30", FormatSignificant(1e30, 10));
    // The serial counts days from 1899-12-30, with the fraction as time of day. 36585.25 is day
    // 36585 plus a quarter day, so 06:00. In -1.25 the whole part moves back one day while the .25
    // still counts forward, giving 06:00 on 1899-12-29. 3e6 days is out of range.
    EXPECT_EQ("1899-12-30 00:00:00", FormatOleDate(0.0, ""));
    EXPECT_EQ("2000-02-29 06:00:00", FormatOleDate(36585.25, ""));
    EXPECT_EQ("1899-12-29 06:00:00", FormatOleDate(-1.25, ""));
    EXPECT_EQ("Invalid DateTime", FormatOleDate(3e6, ""));
    // Before 1899-12-30 the serial is negative and the time still counts forward.
    for (DateParts parts :
         {DateParts{1753, 1, 1, 12, 30, 0, 0}, DateParts{2026, 2, 28, 23, 59, 59, 0},
          DateParts{9999, 12, 31, 0, 0, 1, 0}}) {
        double serial = OleDateFromParts(parts);
        DateParts back;
        ASSERT_TRUE(OleDateToParts(serial, &back));
        EXPECT_EQ(std::vector<int>(
                      {parts.year, parts.month, parts.day, parts.hour, parts.minute, parts.second}),
                  std::vector<int>(
                      {back.year, back.month, back.day, back.hour, back.minute, back.second}))
            << serial;
    }
    // 1753-01-01 noon lies before day zero, so its serial is negative although its time of day is
    // positive.
    EXPECT_LT(OleDateFromParts({1753, 1, 1, 12, 0, 0, 0}), 0);
    // A mantissa of 12345 at scale 3 is 12.345, and sign byte 0x80 makes it negative.
    Decimal d;
    d.lo64 = 12345;
    d.scale = 3;
    d.sign = 0x80;
    EXPECT_DOUBLE_EQ(-12.345, DecimalToDouble(d));
}

// A DECIMAL through the integer readers: its whole-number value, signed, the
// digits after the point dropped; 64 bits of mantissa for the 64-bit reader.
TEST(VariantText, DecimalThroughTheIntegerReaders) {
    // The 32-bit readers keep the low 32 bits of the whole value. For example 5000000001 −
    // 4294967296 = 705032705. Scale 2 turns 12345 into 123.45, cut to 123. Negative 3 read
    // unsigned is 0xFFFFFFFD.
    struct {
        std::uint64_t mantissa;
        std::uint8_t scale;
        std::uint8_t sign;
        std::int64_t whole;
        std::int32_t narrow;
        std::uint32_t unsignedValue;
    } cases[] = {
        {70000, 0, 0, 70000, 70000, 70000u},
        {5000000001ULL, 0, 0, 5000000001LL, 705032705, 705032705u},
        {3, 0, 0x80, -3, -3, 0xFFFFFFFDu},
        {12345, 2, 0, 123, 123, 123u},
        {999999999999999999ULL, 0, 0, 999999999999999999LL, -1486618625, 2808348671u},
    };
    for (const auto& c : cases) {
        Decimal d;
        d.lo64 = c.mantissa;
        d.scale = c.scale;
        d.sign = c.sign;
        Variant v = Variant::Dec(d);
        std::int64_t whole = 0;
        std::int32_t narrow = 0;
        std::uint32_t unsignedValue = 0;
        EXPECT_TRUE(VariantToInt64(v, whole));
        EXPECT_TRUE(VariantToInt32(v, narrow));
        EXPECT_TRUE(VariantToUInt32(v, unsignedValue));
        EXPECT_EQ(c.whole, whole) << c.mantissa;
        EXPECT_EQ(c.narrow, narrow) << c.mantissa;
        EXPECT_EQ(c.unsignedValue, unsignedValue) << c.mantissa;
    }
}

// Keys match without regard to case, and blanks around a value are trimmed while inner ones stay.
// Braces let a value hold ';'. An item without '=' ("junk") is dropped, which leaves four
// attributes.
TEST(ConnectionString, Parsing) {
    auto attributes = ParseConnectionString(
        "Provider=Embedded; Data Source = /tmp/a b.db ;Extra={x;y};junk;Last=1");
    ASSERT_EQ(4u, attributes.size());
    EXPECT_EQ("Embedded", *FindAttribute(attributes, "provider"));
    EXPECT_EQ("/tmp/a b.db", *FindAttribute(attributes, "DATA SOURCE"));
    EXPECT_EQ("x;y", *FindAttribute(attributes, "Extra"));
    EXPECT_EQ("1", *FindAttribute(attributes, "Last"));
    EXPECT_EQ(nullptr, FindAttribute(attributes, "junk"));
}

}  // namespace
