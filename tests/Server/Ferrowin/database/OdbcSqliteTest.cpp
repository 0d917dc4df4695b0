// The database layer through unixODBC and the SQLite ODBC driver.
#include <gtest/gtest.h>

#include "Server/Ferrowin/database/ADODatabase.h"
#include "Server/Ferrowin/database/ADORecordset.h"
#include "tests/Support/TempDir.h"

namespace {

// Each test gets a fresh temporary folder, an ODBCINI naming a data source file written inside it,
// and a database opened through that data source with two empty tables. Members are built in
// declaration order, so m_dir exists before m_odbcIni names a file inside it.
class OdbcSqliteTest : public ::testing::Test {
protected:
    // The variable is set before the body writes the file. The file only has to be there by the
    // Open in SetUp, which is the first use of the name FerrowinTest.
    OdbcSqliteTest() : m_odbcIni("ODBCINI", m_dir / "odbc.ini") {
        WriteFile(m_dir / "odbc.ini",
                  "[FerrowinTest]\nDriver=SQLite3\nDatabase=" + (m_dir / "test.db") + "\n");
    }
    void SetUp() override {
        // The error text is streamed so that a driver that fails to load shows why, instead of a
        // bare mismatch of 0 and 1.
        ASSERT_EQ(1, m_db.Open("FerrowinTest", "", "")) << m_db.GetLastErrorText();
        // AUTOINCREMENT makes SQLite give an insert without an ID the largest ID so far plus one,
        // which AggregateOnEmptyTableAndBeyond32Bits relies on after it stores 5000000000.
        ASSERT_EQ(1, m_db.Execute("CREATE TABLE VY_FileOptLog (LogID INTEGER PRIMARY KEY "
                                  "AUTOINCREMENT, LogDate VARCHAR(19), UserName VARCHAR(64))"));
        ASSERT_EQ(1, m_db.Execute("CREATE TABLE VY_AsDataRunning (DataRunning INT)"));
    }

    CTempDir m_dir;
    CScopedEnv m_odbcIni;
    CADODatabase m_db;
};

// Returns -2 when the query cannot open, so a failed open is told apart from a result. When there
// are no rows, value keeps -1. A MAX aggregate yields one row even on an empty table.
std::int64_t MaxLogId(CADODatabase& db) {
    CADORecordset rs(&db);
    std::int64_t value = -1;
    if (!rs.Open("SELECT MAX(LogID) as LogID FROM VY_FileOptLog"))
        return -2;
    if (rs.GetRecordCount() != 0)
        rs.GetFieldValue("LogID", value);
    return value;
}

// The second database opens the same file by a full connection string instead of the data source
// name. The insert through it counts as exactly one affected row.
TEST_F(OdbcSqliteTest, OpensByDsnAndByConnectionString) {
    EXPECT_EQ(1, m_db.IsOpen());
    CADODatabase other;
    ASSERT_EQ(1, other.Open("Driver=SQLite3;Database=" + (m_dir / "test.db") + ";"))
        << other.GetLastErrorText();
    EXPECT_EQ(1, other.Execute("INSERT INTO VY_FileOptLog (LogDate) VALUES ('x')"));
    EXPECT_EQ(1, other.GetRecordsAffected());
    other.Close();
    EXPECT_EQ(0, other.IsOpen());
    // Reopening with an empty string uses the stored one.
    EXPECT_EQ(1, other.Open(""));
    EXPECT_EQ(1, other.IsOpen());
}

// 5000000000 is past 2^32 (4294967296), so a reader that kept only 32 bits would return 5000000000
// - 4294967296 = 705032704. The second insert, given no ID, gets 5000000001.
TEST_F(OdbcSqliteTest, AggregateOnEmptyTableAndBeyond32Bits) {
    EXPECT_EQ(0, MaxLogId(m_db));  // NULL maximum reads as 0
    ASSERT_EQ(1,
              m_db.Execute("INSERT INTO VY_FileOptLog (LogID, LogDate) VALUES (5000000000, 'a')"));
    EXPECT_EQ(5000000000LL, MaxLogId(m_db));
    ASSERT_EQ(1, m_db.Execute("INSERT INTO VY_FileOptLog (LogDate) VALUES ('b')"));
    EXPECT_EQ(5000000001LL, MaxLogId(m_db));
}

// Statements that return no rows succeed through Open but leave the recordset closed. The query
// passed with the Unspecified kind is still recognised as a select, despite the blanks and mixed
// case.
TEST_F(OdbcSqliteTest, DataChangingStatementsThroughTheRecordset) {
    CADORecordset rs(&m_db);
    ASSERT_NE(0, rs.Open("insert into VY_AsDataRunning values(0)"));
    EXPECT_EQ(0, rs.IsOpen());
    rs.Close();  // does nothing
    ASSERT_NE(0, rs.Open("UPDATE VY_AsDataRunning set DataRunning = 1"));
    EXPECT_EQ(0, rs.IsOpen());

    // Leading blanks and any letter case still make a query.
    ASSERT_NE(0,
              rs.Open("  \tSeLeCt DataRunning from VY_AsDataRunning", CADORecordset::Unspecified));
    EXPECT_EQ(1, rs.IsOpen());
    EXPECT_EQ(1, rs.GetRecordCount());
    // Starting at -1 shows that GetFieldValue wrote the value. The UPDATE above set the single row
    // to 1.
    std::int32_t running = -1;
    EXPECT_EQ(1, rs.GetFieldValue("DataRunning", running));
    EXPECT_EQ(1, running);
    // Opening again closes first.
    ASSERT_NE(0, rs.Open("select DataRunning from VY_AsDataRunning where DataRunning = 7"));
    // A where clause that matches nothing still opens, with a record count of zero.
    EXPECT_EQ(0, rs.GetRecordCount());
}

// A recordset still holding rows when its database's connection closes is
// closed with it; its next open finds the connection unusable and makes the
// database reconnect, and the open after that runs.
TEST_F(OdbcSqliteTest, RecordsetAfterItsConnectionClosed) {
    // 70000 is beyond 16-bit range (65535), so reading it back as int32 shows that it was not
    // narrowed.
    ASSERT_EQ(1, m_db.Execute("INSERT INTO VY_AsDataRunning VALUES (70000)"));
    const char* const kQuery = "select DataRunning from VY_AsDataRunning";
    CADORecordset rs(&m_db);
    ASSERT_EQ(1, rs.Open(kQuery));
    ASSERT_EQ(1, rs.IsOpen());

    // Closing the database also closes the recordset that still holds rows. The next Open fails
    // with the code checked below while the database reopens from its stored string, so only the
    // Open after that runs.
    m_db.Close();
    EXPECT_EQ(0, rs.IsOpen());
    rs.Close();  // does nothing: already closed with the connection
    EXPECT_EQ(0, rs.Open(kQuery));
    EXPECT_EQ(0x800A0E7Du, rs.GetLastErrorCode()) << rs.GetLastErrorText();
    EXPECT_EQ(1, m_db.IsOpen());  // reopened with the stored connection string

    ASSERT_EQ(1, rs.Open(kQuery)) << rs.GetLastErrorText();
    EXPECT_EQ(1, rs.IsOpen());
    std::int32_t running = 0;
    EXPECT_EQ(1, rs.GetFieldValue("DataRunning", running));
    EXPECT_EQ(70000, running);
}

// Rewriting odbc.ini under the open connection points the data source at a folder that does not
// exist. The forced Reconnect therefore closes and fails to reopen, leaving both objects closed.
TEST_F(OdbcSqliteTest, RecordsetAfterAReconnectionThatCouldNotReopen) {
    CADORecordset rs(&m_db);
    ASSERT_EQ(1, rs.Open("select * from VY_AsDataRunning"));
    ASSERT_EQ(1, rs.IsOpen());
    // The data source names a database that cannot be opened while the
    // connection is lost: the reconnection closes and cannot reopen.
    const std::string odbcIni = m_dir / "odbc.ini";
    WriteFile(odbcIni,
              "[FerrowinTest]\nDriver=SQLite3\nDatabase=" + (m_dir / "gone/test.db") + "\n");
    EXPECT_EQ(0, m_db.Reconnect(Ado::kEFail));
    EXPECT_EQ(0, m_db.IsOpen());
    EXPECT_EQ(0, rs.IsOpen());

    // With the file restored, the recordset's next Open fails but makes the database reopen, and
    // the Open after it succeeds.
    WriteFile(odbcIni, "[FerrowinTest]\nDriver=SQLite3\nDatabase=" + (m_dir / "test.db") + "\n");
    EXPECT_EQ(0, rs.Open("select * from VY_AsDataRunning"));
    EXPECT_EQ(0x800A0E7Du, rs.GetLastErrorCode()) << rs.GetLastErrorText();
    EXPECT_EQ(1, m_db.IsOpen());
    EXPECT_EQ(1, rs.Open("select * from VY_AsDataRunning")) << rs.GetLastErrorText();
}

// A missing table is a statement error, not a lost connection. The text starts with the SQLSTATE
// in brackets, holds the driver's message and the code in lowercase hex, and the database stays
// open.
TEST_F(OdbcSqliteTest, FailedStatementKeepsTheConnection) {
    EXPECT_EQ(0, m_db.Execute("INSERT INTO NoSuchTable VALUES (1)"));
    EXPECT_EQ(0x80040E14u, m_db.GetLastErrorCode());
    EXPECT_EQ(0u, m_db.GetLastErrorText().find("ADO Error: [HY000]"));
    EXPECT_NE(std::string::npos, m_db.GetLastErrorText().find("no such table"));
    EXPECT_NE(std::string::npos, m_db.GetLastErrorText().find("(80040e14)"));
    EXPECT_EQ(1, m_db.IsOpen());

    CADORecordset rs(&m_db);
    EXPECT_EQ(0, rs.Open("select * from NoSuchTable"));
    EXPECT_EQ(0x80040E14u, rs.GetLastErrorCode());
    EXPECT_EQ(1, m_db.IsOpen());
}

// A 600-letter table name makes the message long enough that the stored text is cut to exactly 512
// characters. A later successful Execute does not clear it.
TEST_F(OdbcSqliteTest, ErrorTextIsCutTo512AndSurvivesSuccess) {
    std::string name(600, 'q');
    EXPECT_EQ(0, m_db.Execute("SELECT * FROM " + name));
    std::string text = m_db.GetLastErrorText();
    EXPECT_EQ(512u, text.size());
    EXPECT_EQ(0u, text.find("ADO Error: "));
    EXPECT_EQ(1, m_db.Execute("DELETE FROM VY_AsDataRunning"));
    EXPECT_EQ(text, m_db.GetLastErrorText());
}

// Empty strings are not rejected early; they are passed on and fail in the driver manager with the
// general failure code.
TEST(OdbcOpen, EmptyStringsReachTheDriverManagerAndFail) {
    CADODatabase db;
    EXPECT_EQ(0, db.Open("", "", ""));
    EXPECT_EQ(0x80004005u, db.GetLastErrorCode());
    EXPECT_EQ(0u, db.GetLastErrorText().find("ADO Error: "));
    EXPECT_EQ(0, db.IsOpen());
}

// OpenSqlServer builds its string even though the open fails here, and GetConnectionString still
// returns it. An empty user and password choose integrated security.
TEST(OdbcOpen, BuildersOfConnectionStrings) {
    CADODatabase db;
    EXPECT_EQ(0, db.OpenSqlServer("srv", "VeyrithDB", "", ""));
    EXPECT_EQ(
        "Provider=SQLOLEDB.1; Data Source=srv; Initial Catalog=VeyrithDB; "
        "Integrated Security=SSPI;",
        db.GetConnectionString());
    // With a user and password, User ID and PWD are appended in place of integrated security, with
    // no final semicolon.
    EXPECT_EQ(0, db.OpenSqlServer("srv", "VeyrithDB", "sa", "pw"));
    EXPECT_EQ("Provider=SQLOLEDB.1; Data Source=srv; Initial Catalog=VeyrithDB; User ID=sa; PWD=pw",
              db.GetConnectionString());
    // Jet has no ODBC stand-in: the open fails with the provider error.
    EXPECT_EQ(0, db.OpenJet("/tmp/x.mdb", "pw"));
    EXPECT_EQ(0x800A0E7Au, db.GetLastErrorCode());
}

}  // namespace
