// The embedded database under hostile records: records longer than any
// valid one, the kept row messages, SQL Server's conversions from text, the
// row terminator, and a file that ends inside a record.
#include "tests/Platform/Ado/Embedded/HostileFileFixture.h"

namespace {

// ---- records longer than any valid one

TEST_F(HostileTest, LfOnlyLinesAreOneOverlongRecordReportedAtOnce) {
    // With LF alone between lines the last field runs on into the next lines;
    // it is an error as soon as it passes VARCHAR(260), and the rest of the
    // record is skipped to the end of the file.
    std::string text;
    // The statement's "\n" row terminator stands for CR LF (see the terminator cases), so no
    // record ends before the end of the file.
    for (int i = 0; i < 40000; ++i) text += Row() + "\n";  // 2 MB, two chunks
    std::string path = Write("lf.csv", text);
    // With MAXERRORS 0 the single faulty record is one error too many, so Execute returns 0 and
    // the load fails.
    EXPECT_EQ(0, m_db.Execute(Statement(path, 0)));
    EXPECT_EQ(0x80040E14u, m_db.GetLastErrorCode());
    EXPECT_NE(std::string::npos,
              m_db.GetLastErrorText().find(
                  "Bulk load data conversion error (truncation) for row 1, column 11 "
                  "(ApplicationName)."))
        << m_db.GetLastErrorText();
    // Within MAXERRORS: the one faulty record, nothing loaded.
    EXPECT_EQ(1, m_db.Execute(Statement(path, 1))) << m_db.GetLastErrorText();
    // The whole file was that one faulty record, so even the successful load adds no row.
    EXPECT_EQ(0, Count());
}

// A file whose second record is faulty in some way, between well-formed records.
struct OverlongCase {
    const char* name;
    std::string content;
    long rows;            // loaded with MAXERRORS 10
    const char* message;  // the row message with MAXERRORS 0
    friend void PrintTo(const OverlongCase& c, std::ostream* os) { *os << c.name; }
};

class OverlongCases : public HostileTest, public ::testing::WithParamInterface<OverlongCase> {};

// MAXERRORS 0 makes the faulty record fail the load and shows its row message. MAXERRORS 10 then
// skips it and loads whatever the file still holds as valid records.
TEST_P(OverlongCases, OneFaultyRowThenTheNext) {
    const OverlongCase& c = GetParam();
    std::string path = Write("a.csv", c.content);
    EXPECT_EQ(0, m_db.Execute(Statement(path, 0)));
    EXPECT_NE(std::string::npos, m_db.GetLastErrorText().find(c.message))
        << m_db.GetLastErrorText();
    EXPECT_EQ(1, m_db.Execute(Statement(path, 10))) << m_db.GetLastErrorText();
    EXPECT_EQ(c.rows, Count());
}

// 3 << 20 is 3,145,728 bytes, three of the reader's 1 MiB chunks.
const std::string kMegabyte(3 << 20, 'x');  // longer than a chunk of the reader

// In the second case ComputerName is 302 bytes, past its limit, but the record closes with all its
// field terminators, so the third line still loads (2 rows). In the third, the bad LogDate in
// column 2 is reported before column 3's overflow. In the fourth, 1000 blanks in FileSize exceed
// its limit, and only the last row loads.
const OverlongCase kOverlongCases[] = {
    {"a field without its terminator, past a chunk",
     Row() + "\r\n" +
         "0\xFE"
         "2026/12/01\xFEPC" +
         kMegabyte + "\r\n" + Row() + "\r\n",
     1,
     // the record runs on to the third line's CR LF after its 0xFE's
     "truncation) for row 2, column 3 (ComputerName)."},
    {"an overlong field found whole",
     Row() + "\r\n" +
         "0\xFE"
         "2026/12/01\xFEPC" +
         std::string(300, 'x') + "\xFEu\xFE\xFE\xFE\xFE\xFE\xFE\xFE\r\n" + Row() + "\r\n",
     2, "truncation) for row 2, column 3 (ComputerName)."},
    {"an earlier field's error is named first",
     Row() + "\r\n" + "0\xFEnot a date\xFEPC" + kMegabyte +
         "\xFEu\xFE\xFE\xFE\xFE\xFE\xFE\xFE\r\n" + Row() + "\r\n",
     2,
     "(type mismatch or invalid character for the specified codepage) for row 2, column 2 "
     "(LogDate)."},
    {"a number field of blanks past its limit",
     Row("2026/12/01", std::string(1000, ' ') + "1") + "\r\n" + Row() + "\r\n", 1,
     "(type mismatch or invalid character for the specified codepage) for row 1, column 9 "
     "(FileSize)."},
    {"an overlong last field",
     Row() + "\r\n" + Row("2026/12/01", "1", "0", kMegabyte) + "\r\n" + Row() + "\r\n", 2,
     "truncation) for row 2, column 11 (ApplicationName)."},
};

INSTANTIATE_TEST_SUITE_P(Cases, OverlongCases, ::testing::ValuesIn(kOverlongCases), CaseName());

TEST_F(HostileTest, TerminatorsSplitAcrossChunksAreFound) {
    // Records whose CR LF or two-byte field terminator straddles the reader's
    // 1 MiB chunks, at every offset around the boundary.
    for (const char* fieldTerminator : {"0xfe", "||"}) {
        // Case one uses the single byte 0xFE between fields, case two the two-byte "||".
        std::string separator = std::string(fieldTerminator) == "||" ? "||" : "\xFE";
        for (size_t shift = 0; shift < 3; ++shift) {
            // Each record has eleven fields, so ten separators. Without application text it is 18
            // characters plus the separators: 28 bytes with 0xFE, 38 with "||".
            auto record = [&](size_t application) {
                return "0" + separator + "2026/12/01" + separator + "PC" + separator + "u" +
                       separator + separator + separator + separator + separator + "1" + separator +
                       "0" + separator + std::string(application, 'a') + "\r\n";
            };
            const std::string full = record(250);
            const size_t bare = record(0).size();
            std::string text;
            long rows = 0;
            // Where a record's CR LF ends: its CR and LF on either side of the
            // chunk boundary, then the CR LF just at it and before it.
            const size_t target = (1u << 20) + 1 - shift;
            // The loop stops with a gap of more than one full record and at most two left before
            // the target.
            while (target - text.size() > 2 * full.size()) {
                text += full;
                ++rows;
            }
            // The rest in two records of at most 250 bytes of application.
            size_t rest = target - text.size() - 2 * bare;
            text += record(rest / 2);
            text += record(rest - rest / 2);
            rows += 2;
            EXPECT_EQ(target, text.size());
            // Two more records follow the boundary; the last one's 6 a's are checked below through
            // the highest LogID.
            text += record(5) + record(6);
            rows += 2;
            std::string path = Write("chunks.csv", text);
            // The table is emptied each round, so Count sees only this load.
            ASSERT_EQ(1, m_db.Execute("DELETE FROM VY_FileOptLog"));
            EXPECT_EQ(1, m_db.Execute(Statement(path, 0, "\\n", fieldTerminator)))
                << fieldTerminator << " " << shift << ": " << m_db.GetLastErrorText();
            EXPECT_EQ(rows, Count()) << fieldTerminator << " " << shift;
            EXPECT_EQ("aaaaaa",
                      Text("SELECT ApplicationName AS v FROM VY_FileOptLog ORDER BY LogID DESC "
                           "LIMIT 1"));
        }
    }
}

// The load fails because 20001 faulty rows exceed MAXERRORS 20000.
TEST_F(HostileTest, RowMessagesAreKeptAsFarAsTheTextShowsThem) {
    // 20000 faulty rows within MAXERRORS, then one more: the text starts with
    // the reason and the first rows, and stays short.
    std::string text;
    for (int i = 0; i < 20001; ++i) text += Row("no date") + "\r\n";
    std::string path = Write("faulty.csv", text);
    // Failure reads the provider's own error, not the layer's text cut to 512 characters.
    Ado::ComError error = Failure(Statement(path, 20000));
    EXPECT_EQ(0x80040E14u, static_cast<unsigned>(error.Error()));
    std::string description = error.Description();
    EXPECT_EQ(0u, description.find(
                      "Cannot bulk load because the maximum number of errors (20000) was "
                      "exceeded.\nBulk load data conversion error (type mismatch or invalid "
                      "character for the specified codepage) for row 1, column 2 (LogDate).\n"))
        << description;
    // The message goes on past the layer's 512-character cut but stays under 1024, so not every
    // row is listed.
    EXPECT_GE(description.size(), 512u);
    EXPECT_LT(description.size(), 1024u);
    EXPECT_EQ(0, Count());
}

// ---- SQL Server's conversions from text

struct ConversionCase {
    const char* name;
    std::string date, size, drive;
    const char* stored;  // "LogDate|FileSize|DriveType", or null for a faulty row
    friend void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }
};

class ConversionCases : public HostileTest, public ::testing::WithParamInterface<ConversionCase> {};

// One row with the given LogDate, FileSize and DriveType is loaded with MAXERRORS 0. A faulty row
// therefore fails the statement, and it must fail with a conversion message.
TEST_P(ConversionCases, LoadsAsSqlServerConverts) {
    const ConversionCase& c = GetParam();
    std::string path = Write("c.csv", Row(c.date, c.size, c.drive) + "\r\n");
    int ok = m_db.Execute(Statement(path, 0));
    if (!c.stored) {
        EXPECT_EQ(0, ok);
        EXPECT_NE(std::string::npos,
                  m_db.GetLastErrorText().find("(type mismatch or invalid character"))
            << m_db.GetLastErrorText();
        return;
    }
    ASSERT_EQ(1, ok) << m_db.GetLastErrorText();
    // The three columns are joined with '|' into one text, so a single compare checks how each was
    // stored.
    EXPECT_EQ(c.stored, Text("SELECT LogDate || '|' || FileSize || '|' || DriveType AS v FROM "
                             "VY_FileOptLog"));
}

const ConversionCase kConversionCases[] = {
    {"separated with slashes", "2026/12/01 10:20:30", "1", "0", "2026-12-01 10:20:30.000|1|0"},
    {"separated with dashes", "2026-12-01 10:20:30.5", "1", "0", "2026-12-01 10:20:30.500|1|0"},
    {"separated with periods", "2026.12.01", "1", "0", "2026-12-01 00:00:00.000|1|0"},
    {"date alone", "2026/12/01", "1", "0", "2026-12-01 00:00:00.000|1|0"},
    {"ISO 8601 with T", "2026-12-01T10:20:30", "1", "0", "2026-12-01 10:20:30.000|1|0"},
    {"ISO 8601 with T and milliseconds", "2026-12-01T10:20:30.123", "1", "0",
     "2026-12-01 10:20:30.123|1|0"},
    {"ISO 8601 needs its seconds", "2026-12-01T10:20", "1", "0", nullptr},
    {"ISO 8601 needs two digits", "2026-12-01T9:20:30", "1", "0", nullptr},
    {"ISO 8601 needs dashes", "2026/12/01T10:20:30", "1", "0", nullptr},
    {"unseparated", "20261201", "1", "0", "2026-12-01 00:00:00.000|1|0"},
    {"unseparated with a time", "20261201 10:20:30.997", "1", "0", "2026-12-01 10:20:30.997|1|0"},
    {"unseparated with an invalid day", "20260230", "1", "0", nullptr},
    {"one-digit month and day", "2026/1/5", "1", "0", "2026-01-05 00:00:00.000|1|0"},
    {"one-digit hour and minute", "2026-1-5 9:5", "1", "0", "2026-01-05 09:05:00.000|1|0"},
    {"one-digit second", "2026/01/05 09:05:7", "1", "0", "2026-01-05 09:05:07.000|1|0"},
    {"milliseconds after a colon", "2026/01/05 09:05:07:5", "1", "0",
     "2026-01-05 09:05:07.007|1|0"},
    {"three-digit month", "2026/012/05", "1", "0", nullptr},
    {"mixed separators", "2026/12-05", "1", "0", nullptr},
    {"four fraction digits", "2026/12/05 10:00:00.1234", "1", "0", nullptr},
    {".999 is the next second", "2026/12/01 10:20:30.999", "1", "0", "2026-12-01 10:20:31.000|1|0"},
    {".002 is .003", "2026/12/01 10:20:30.002", "1", "0", "2026-12-01 10:20:30.003|1|0"},
    {".001 is .000", "2026/12/01 10:20:30.001", "1", "0", "2026-12-01 10:20:30.000|1|0"},
    {".005 is .007", "2026/12/01 10:20:30.005", "1", "0", "2026-12-01 10:20:30.007|1|0"},
    {".994 is .993", "2026/12/01 10:20:30.994", "1", "0", "2026-12-01 10:20:30.993|1|0"},
    {".995 is .997", "2026/12/01 10:20:30.995", "1", "0", "2026-12-01 10:20:30.997|1|0"},
    {".991 is .990", "2026/12/01 10:20:30.991", "1", "0", "2026-12-01 10:20:30.990|1|0"},
    {".999 carries into the next year", "2026-12-31 23:59:59.999", "1", "0",
     "2027-01-01 00:00:00.000|1|0"},
    {".999 carries into a leap day", "2028-02-28 23:59:59.999", "1", "0",
     "2028-02-29 00:00:00.000|1|0"},
    {".999 past the last DATETIME", "9999-12-31 23:59:59.999", "1", "0", nullptr},
    {"last DATETIME", "9999-12-31 23:59:59.997", "1", "0", "9999-12-31 23:59:59.997|1|0"},
    {"before 1753", "1752-12-31", "1", "0", nullptr},
    {"hour 24", "2026/12/01 24:00", "1", "0", nullptr},
    {"blanks around", "  2026/12/01 10:20  ", " 7 ", " 3 ", "2026-12-01 10:20:00.000|7|3"},
    {"BIGINT with leading zeros beyond 19 digits", "2026/12/01", "0000000000000000000000000042",
     "0", "2026-12-01 00:00:00.000|42|0"},
    {"largest BIGINT with leading zeros", "2026/12/01", "+0000009223372036854775807", "0",
     "2026-12-01 00:00:00.000|9223372036854775807|0"},
    {"smallest BIGINT with leading zeros", "2026/12/01", "-0000009223372036854775808", "0",
     "2026-12-01 00:00:00.000|-9223372036854775808|0"},
    {"BIGINT too large", "2026/12/01", "00009223372036854775808", "0", nullptr},
    {"twenty significant digits", "2026/12/01", "10000000000000000000", "0", nullptr},
    {"INT with leading zeros beyond 19 digits", "2026/12/01", "1",
     "000000000000000000000002147483647", "2026-12-01 00:00:00.000|1|2147483647"},
    {"INT too large", "2026/12/01", "1", "00000000000000000000002147483648", nullptr},
    {"zeros alone", "2026/12/01", "0000000000000000000000000", "-000000000000000000000000",
     "2026-12-01 00:00:00.000|0|0"},
    {"a sign alone", "2026/12/01", "-", "0", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConversionCases, ::testing::ValuesIn(kConversionCases), CaseName());

// ---- the row terminator

struct TerminatorCase {
    const char* name;
    std::string rowTerminator;  // as the statement writes it
    std::string lineEnd;        // in the file
    long rows;
    std::string lastApplication;  // the last column of the last row
    friend void PrintTo(const TerminatorCase& c, std::ostream* os) { *os << c.name; }
};

class TerminatorCases : public HostileTest, public ::testing::WithParamInterface<TerminatorCase> {};

// Three rows whose last field names them. The row terminator decides how many rows the load makes
// and what the last field holds.
TEST_P(TerminatorCases, ThreeLines) {
    const TerminatorCase& c = GetParam();
    std::string text = Row("2026/12/01", "1", "0", "one") + c.lineEnd +
                       Row("2026/12/01", "1", "0", "two") + c.lineEnd +
                       Row("2026/12/01", "1", "0", "three") + c.lineEnd;
    std::string path = Write("t.csv", text);
    ASSERT_EQ(1, m_db.Execute(Statement(path, 10, c.rowTerminator))) << m_db.GetLastErrorText();
    EXPECT_EQ(c.rows, Count());
    EXPECT_EQ(c.lastApplication,
              Text("SELECT ApplicationName AS v FROM VY_FileOptLog ORDER BY LogID DESC LIMIT 1"));
}

// In the last case "\n" means CR LF, so every lone LF is data. The file becomes one record whose
// ApplicationName holds "one" and the two later lines, with each 0xFE stored as U+F8F2.
const TerminatorCase kTerminatorCases[] = {
    {"backslash n is CR LF", "\\n", "\r\n", 3, "three"},
    {"backslash r backslash n is CR LF", "\\r\\n", "\r\n", 3, "three"},
    {"0x0d0a is CR LF", "0x0d0a", "\r\n", 3, "three"},
    {"0x0a is LF alone", "0x0a", "\n", 3, "three"},
    {"0x0a leaves the CR of CR LF as data", "0x0a", "\r\n", 3, "three\r"},
    {"backslash n keeps a lone LF as data", "\\n", "\n", 1,
     Stored("one\n" + Row("2026/12/01", "1", "0", "two") + "\n" +
            Row("2026/12/01", "1", "0", "three") + "\n")},
};

INSTANTIATE_TEST_SUITE_P(Cases, TerminatorCases, ::testing::ValuesIn(kTerminatorCases), CaseName());

// ---- a file that ends inside a record

struct EndCase {
    const char* name;
    std::string content;
    bool succeeds;
    long rows;
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class EndOfFileCases : public HostileTest, public ::testing::WithParamInterface<EndCase> {};

// Even within MAXERRORS 10, a record cut off by the end of the file fails the whole load. Then
// nothing is committed, not even the complete records before it.
TEST_P(EndOfFileCases, WithinMaxErrors) {
    const EndCase& c = GetParam();
    std::string path = Write("e.csv", c.content);
    EXPECT_EQ(c.succeeds ? 1 : 0, m_db.Execute(Statement(path, 10)));
    if (!c.succeeds) {
        EXPECT_EQ(0x80040E14u, m_db.GetLastErrorCode());
        EXPECT_EQ(0u, m_db.GetLastErrorText().find(
                          "ADO Error: Bulk load: An unexpected end of file was encountered in the "
                          "data file."))
            << m_db.GetLastErrorText();
    }
    EXPECT_EQ(c.rows, Count());
}

// A lone CR at the end is not a row terminator, so it stays as data and the record still loads. A
// blank last line counts as a record cut off at the end of the file.
const EndCase kEndCases[] = {
    {"inside a field",
     Records(3) + "0\xFE"
                  "2026/12/01",
     false, 0},
    {"after a field terminator",
     Records(3) + "0\xFE"
                  "2026/12/01\xFE",
     false, 0},
    {"inside an overlong record",
     Records(3) +
         "0\xFE"
         "2026/12/01\xFE" +
         kMegabyte,
     false, 0},
    {"a blank last line", Records(3) + "\r\n", false, 0},
    {"after a faulty row", Row("bad") + "\r\n" + Records(2) + "0\xFE", false, 0},
    {"last record complete without its terminator", Records(2) + Row(), true, 3},
    {"last record with an empty last field", Records(2) + Row("2026/12/01", "1", "0", ""), true, 3},
    {"half a row terminator is data", Records(2) + Row() + "\r", true, 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, EndOfFileCases, ::testing::ValuesIn(kEndCases), CaseName());

}  // namespace
