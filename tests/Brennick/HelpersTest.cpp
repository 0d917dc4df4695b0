/*
 * Tests the string, number, list, path and error-text helpers. SplitList must build a list of
 * NUL-ended items closed by one more NUL, within a given output size, without writing past it.
 * Each SplitList case fills the output with 0x55 guard bytes beyond that size, checks that they
 * survive, and compares the expected bytes exactly. Double-byte cases run only when the process
 * code page has lead bytes. Module path tests use the fake platform, while the error-text test
 * uses the real one.
 */
#include "Brennick/Helpers.h"

#include <gtest/gtest.h>

#include "Platform/Fake/FakePlatform.h"
#include "Platform/Platform.h"
#include "tests/Support/ParamName.h"

namespace {

// size is the output capacity handed to SplitList, result the count it must return, and name the
// parameter's printed name.
struct SplitCase {
    const char* name;
    const char* source;
    const char* delimiter;
    bool trim;
    std::size_t size;
    std::string expected;  // output bytes up to and including the closing NUL
    std::size_t result;
    friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
};

// In every case result is the list's length without its closing NUL. So "a\0b\0c\0\0" is 7 bytes
// and expects 6, and an empty source expects 0.
const SplitCase kSplits[] = {
    {"default delimiter with trimming", "a, b,,c", nullptr, true, 32, std::string("a\0b\0c\0\0", 7),
     6},
    {"without trimming blanks stay", "a, b", ",", false, 32, std::string("a\0 b\0\0", 6), 5},
    {"item of blanks only is dropped", "a,  ,b", ",", true, 32, std::string("a\0b\0\0", 5), 4},
    {"two-character delimiter", "a:b::c", "::", false, 32, std::string("a:b\0c\0\0", 7), 6},
    {"empty delimiter copies whole, no list NUL", "a,b", "", false, 32, std::string("a,b\0", 4), 3},
    {"empty source", "", ",", true, 32, std::string("\0", 1), 0},
    {"output full drops later items", "abc,def,ghi", ",", false, 9, std::string("abc\0def\0\0", 9),
     8},
    {"item cut to the space left", "abcdef", ",", false, 5, std::string("abc\0\0", 5), 4},
};

class SplitListTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitListTest, Splits) {
    const SplitCase& c = GetParam();
    // Four guard bytes follow the given size, and the last check requires them unchanged.
    std::string output(c.size + 4, '\x55');  // guard bytes after the given size
    EXPECT_EQ(c.result, SplitList(c.source, output.data(), c.size, c.delimiter, c.trim));
    // Only expected.size() bytes are compared, so bytes between that and size are not checked.
    EXPECT_EQ(c.expected, output.substr(0, c.expected.size()));
    EXPECT_EQ(std::string(4, '\x55'), output.substr(c.size));
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitListTest, ::testing::ValuesIn(kSplits), CaseName());

TEST(SplitList, NullArguments) {
    char out[4];
    // A null source, a null output and a zero size each give 0.
    EXPECT_EQ(0u, SplitList(nullptr, out, 4, ",", true));
    EXPECT_EQ(0u, SplitList("a", nullptr, 4, ",", true));
    EXPECT_EQ(0u, SplitList("a", out, 0, ",", true));
}

// Under code page 932 (the Windows run under Wine) a cut never parts a lead
// byte from its trail byte. "\x82\xa0" is hiragana A; its trail byte 0x5c
// twin "\x95\x5c" must not end a cut either.
TEST(SplitList, CutKeepsDoubleByteCharactersWhole) {
    // The test is skipped unless the process code page treats '\x82' as a lead byte.
    if (!Platform::IsLeadByte('\x82'))
        GTEST_SKIP() << "the process code page has no double-byte characters";
    struct {
        const char* name;
        const char* source;
        const char* delimiter;
        std::size_t size;
        std::string expected;
        std::size_t result;
    } cases[] = {
        {"item cut before a character that does not fit", "a\x82\xa0\x82\xa2", ",", 5,
         std::string("a\x82\xa0\0\0", 5), 4},
        {"item cut where only the lead byte fits", "a\x82\xa0", ",", 4, std::string("a\0\0", 3), 2},
        {"a first character that does not fit drops the item", "\x95\x5c,b", ",", 3,
         std::string("b\0\0", 3), 2},
        {"whole copy of an empty delimiter", "ab\x82\xa0", "", 4, std::string("ab\0", 3), 2},
        {"whole copy that fits", "ab\x82\xa0", "", 5, std::string("ab\x82\xa0\0", 5), 4},
    };
    // These use the same guard-byte checks as the parameterised test, with trimming off. For
    // example, with size 4, "a" plus a two-byte character, its NUL and the list NUL would need 5
    // bytes, so only "a" is kept and the result is 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output(c.size + 4, '\x55');
        EXPECT_EQ(c.result, SplitList(c.source, output.data(), c.size, c.delimiter, false));
        EXPECT_EQ(c.expected, output.substr(0, c.expected.size()));
        EXPECT_EQ(std::string(4, '\x55'), output.substr(c.size));
    }
}

// Vertical tab and form feed count as white space but are trimmed only at the ends. "a \v b" is
// unchanged and returns false.
TEST(TrimWhiteSpace, EveryWhiteSpaceCharacter) {
    struct {
        const char* in;
        const char* out;
        bool changed;
    } cases[] = {
        {" \t\n\v\f\rbad row\r\f\v\n\t ", "bad row", true},
        {"\v\f", "", true},
        {"a \v b", "a \v b", false},
        {"\x82\xa0", "\x82\xa0", false},  // a double-byte character is not white space
        {"", "", false},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(c.changed, TrimWhiteSpace(s)) << c.in;
        EXPECT_EQ(c.out, s);
    }
}

// The char* and std::string overloads must agree on both the result and the returned flag. A null
// pointer returns false.
TEST(TrimBlanks, Cases) {
    struct {
        const char* in;
        const char* out;
        bool changed;
    } cases[] = {
        {"  a b \t\r\n", "a b", true},
        {"ab", "ab", false},
        {" \t\r\n ", "", true},
        {"", "", false},
        {"\nx", "x", true},
    };
    for (const auto& c : cases) {
        std::string buffer = c.in;
        EXPECT_EQ(c.changed, TrimBlanks(buffer.data())) << c.in;
        EXPECT_STREQ(c.out, buffer.c_str());
        std::string s = c.in;
        EXPECT_EQ(c.changed, TrimBlanks(s));
        EXPECT_EQ(c.out, s);
    }
    EXPECT_FALSE(TrimBlanks(static_cast<char*>(nullptr)));
}

// Any nonzero number is true, "-1" included. Unrecognised words give false whatever the default,
// so "yess" and "abc" are false; only empty or null text gives the default.
TEST(ParseBool, Cases) {
    struct {
        const char* text;
        bool defaultValue;
        bool expected;
    } cases[] = {
        {"Yes", false, true}, {"TRUE", false, true}, {"5", false, true},    {"-1", false, true},
        {"abc", true, false}, {"no", true, false},   {"0", true, false},    {"", true, true},
        {"", false, false},   {nullptr, true, true}, {"yess", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ParseBool(c.text, c.defaultValue)) << (c.text ? c.text : "null");
}

// An unsupported base becomes 10, which is why base 3 prints "255". Base 16 shows -5 as 32-bit
// two's complement, and FormatBinary's second argument keeps only that many of the lowest digits.
TEST(NumberFormatting, Cases) {
    EXPECT_EQ("FF", FormatUnsigned(255, 16));
    EXPECT_EQ("11111111", FormatUnsigned(255, 2));
    EXPECT_EQ("255", FormatUnsigned(255, 3));
    EXPECT_EQ("377", FormatUnsigned(255, 8));
    EXPECT_EQ("4294967295", FormatUnsigned(0xFFFFFFFFu, 10));
    EXPECT_EQ("-5", FormatSigned(-5, 10));
    EXPECT_EQ("FFFFFFFB", FormatSigned(-5, 16));
    EXPECT_EQ("0", FormatBinary(0, 64));
    EXPECT_EQ("101", FormatBinary(5, 64));
    EXPECT_EQ("01", FormatBinary(5, 2));  // the lowest digits only
    EXPECT_EQ(10, ValidBase(7));
    EXPECT_EQ(16, ValidBase(16));
}

// The visitor returns 0 to stop the walk, and ForEachInList then returns 0. Walking to the empty
// item after "ccc" returns 1, and a null list returns 0.
TEST(ForEachInList, StopsWhereTheVisitorSays) {
    const char list[] = "a\0bb\0ccc\0";
    std::string seen;
    auto collect = [](const char* item, void* context) {
        *static_cast<std::string*>(context) += std::string(item) + "|";
        return std::string(item) == "bb" ? 0 : 1;
    };
    EXPECT_EQ(0, ForEachInList(list, collect, &seen));
    EXPECT_EQ("a|bb|", seen);
    int count = 0;
    EXPECT_EQ(1, ForEachInList(
                     list,
                     [](const char*, void* c) {
                         ++*static_cast<int*>(c);
                         return 1;
                     },
                     &count));
    EXPECT_EQ(3, count);
    EXPECT_EQ(0, ForEachInList(nullptr, collect, &seen));
}

// The directory keeps the last separator of either kind, so "C:\\Tools/app.exe" is cut after '/'.
// The fake's error text is "fake error" with the code, followed by a line break.
TEST(ModulePath, DirectoryEndsWithSeparator) {
    Platform::CFakePlatform fake;
    fake.SetModuleFileName("/opt/kf/bin/ferrowin");
    EXPECT_EQ("/opt/kf/bin/", GetModuleDirectory(fake.Get().system));
    EXPECT_EQ("/opt/kf/bin/pellinor.conf", GetModuleFilePath(fake.Get().system, "pellinor.conf"));
    fake.SetModuleFileName("C:\\Tools/app.exe");
    EXPECT_EQ("C:\\Tools/", GetModuleDirectory(fake.Get().system));
    EXPECT_EQ("fake error 2\n", GetSystemErrorText(fake.Get().system, 2));
}

// Every status the platform seam returns has a text on the real platform,
// closed by a line break, for the events that append it.
TEST(SystemErrorText, EveryStatusOfTheSeamHasText) {
    using namespace Platform;
    const Status statuses[] = {
        kSuccess,          kFileNotFound,  kPathNotFound,     kAccessDenied,   kInvalidHandle,
        kNotEnoughMemory,  kNotSameDevice, kNoMoreFiles,      kWriteFault,     kReadFault,
        kSharingViolation, kFileExists,    kInvalidParameter, kDiskFull,       kInvalidName,
        kModNotFound,      kProcNotFound,  kDirNotEmpty,      kBadExeFormat,   kAlreadyExists,
        kMoreData,         kNoMoreItems,   kBadRegistryFile,  kGenericFailure,
    };
    // A size above 1 means each text has at least one character before its closing line break.
    for (Status status : statuses) {
        std::string text = GetSystemErrorText(DefaultPlatform().system, status);
        EXPECT_GT(text.size(), 1u) << status;
        // The empty test keeps back() from being called on an empty string.
        EXPECT_EQ('\n', text.empty() ? '\0' : text.back()) << status;
    }
    // A code the system has no text for gives none.
    EXPECT_EQ("", GetSystemErrorText(DefaultPlatform().system, 0x3FFFFFFFu));
}

// The end pointer is excluded, so equal pointers give an empty string.
TEST(CopySpan, CopiesTheHalfOpenRange) {
    const char text[] = "abcdef";
    EXPECT_EQ("bcd", CopySpan(text + 1, text + 4));
    EXPECT_EQ("", CopySpan(text + 2, text + 2));
}

}  // namespace
