// The database layer against a real PostgreSQL server through unixODBC: lost
// connections, reconnection, procedures with output parameters, time-outs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "Server/Ferrowin/database/ADOCommand.h"
#include "Server/Ferrowin/database/ADODatabase.h"
#include "Server/Ferrowin/database/ADOParameter.h"
#include "Server/Ferrowin/database/ADORecordset.h"
#include "tests/Support/PostgresServer.h"

namespace {

// This is set only between the environment's SetUp and TearDown. The helpers below dereference it,
// so they may run only inside tests.
CPostgresServer* g_server = nullptr;

// Starts one server for the whole test program and creates, through psql, every function and
// procedure the tests call. Psql returns 0 on success.
class PostgresEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_server = std::make_unique<CPostgresServer>();
        g_server = m_server.get();
        // The server blank-pads the char(256) output, which ProcedureOutputParameterIsBlankPadded
        // reads back.
        ASSERT_EQ(0, g_server->Psql("CREATE FUNCTION prdUpdateVYLog(OUT strReturn char(256)) AS "
                                    "$$ SELECT 'refreshed'::char(256) $$ LANGUAGE sql;"));
        // Two booleans let both truth values be checked. 70000 needs more than 16 bits.
        ASSERT_EQ(0, g_server->Psql("CREATE FUNCTION prdTyped(OUT n integer, OUT d double "
                                    "precision, OUT b boolean, OUT f boolean) AS "
                                    "$$ SELECT 70000, 0.1::float8, true, false $$ LANGUAGE sql;"));
        // Joins every input into one text with '/', so a single output string shows whether each
        // input arrived whole.
        ASSERT_EQ(0,
                  g_server->Psql(
                      "CREATE FUNCTION prdEcho(IN i integer, IN g bigint, IN d double precision, "
                      "IN b boolean, IN t text, OUT r text) AS $$ SELECT i || '/' || g || '/' "
                      "|| d || '/' || b || '/' || t $$ LANGUAGE sql;"));
        // A procedure with no result set; it inserts one row into touched, so the call's effect
        // can be counted afterwards.
        ASSERT_EQ(0, g_server->Psql("CREATE TABLE touched (at int); CREATE PROCEDURE prdTouch() "
                                    "LANGUAGE sql AS $$ INSERT INTO touched VALUES (1) $$;"));
    }
    // Clears the global before the server is destroyed, so it never points at a freed server.
    void TearDown() override {
        g_server = nullptr;
        m_server.reset();
    }

private:
    std::unique_ptr<CPostgresServer> m_server;
};

// Registering during static initialisation makes gtest run SetUp before the first test. gtest
// takes ownership of the environment; the pointer is kept only so that the call runs.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

// The option is appended to every connection so that booleans are not reported as characters,
// which the boolean output checks depend on.
std::string ConnectionString() {
    return g_server->ConnectionString() + "BoolsAsChar=0;";
}

// The server process behind a connection, to terminate it from outside.
int BackendPid(CADODatabase& db) {
    // Returns 0 when the query fails, which callers check against.
    CADORecordset rs(&db);
    std::int32_t pid = 0;
    if (rs.Open("select pg_backend_pid() as pid"))
        rs.GetFieldValue("pid", pid);
    return pid;
}

// The session is ended from another connection, so the database object only learns of it at its
// next statement.
void Terminate(int pid) {
    ASSERT_EQ(0, g_server->Psql("SELECT pg_terminate_backend(" + std::to_string(pid) + ");"));
}

// The first statement after termination fails with the general failure code, yet the database
// reports open. The same statement then succeeds on a new backend whose pid differs.
TEST(Postgres, LostConnectionGivesEFailAndReconnects) {
    CADODatabase db;
    ASSERT_EQ(1, db.Open(ConnectionString())) << db.GetLastErrorText();
    int before = BackendPid(db);
    ASSERT_NE(0, before);
    Terminate(before);

    EXPECT_EQ(0, db.Execute("CREATE TEMP TABLE t (x int)"));
    EXPECT_EQ(0x80004005u, db.GetLastErrorCode()) << db.GetLastErrorText();
    EXPECT_EQ(1, db.IsOpen());
    EXPECT_EQ(1, db.Execute("CREATE TEMP TABLE t (x int)")) << db.GetLastErrorText();
    int after = BackendPid(db);
    EXPECT_NE(0, after);
    EXPECT_NE(before, after);
}

// The same loss met through a command: Execute fails once, the database reopens, and a new backend
// serves it.
TEST(Postgres, LostConnectionDuringCommandReconnects) {
    CADODatabase db;
    ASSERT_EQ(1, db.Open(ConnectionString()));
    int before = BackendPid(db);
    Terminate(before);
    CADOCommand command(&db, "prdUpdateVYLog", Ado::adCmdStoredProc);
    CADOParameter parameter(Ado::adChar, 256, Ado::adParamOutput, "strReturn");
    ASSERT_EQ(1, command.AddParameter(&parameter));
    EXPECT_EQ(0, command.Execute());
    EXPECT_EQ(0x80004005u, command.GetLastErrorCode());
    EXPECT_EQ(1, db.IsOpen());
    EXPECT_NE(before, BackendPid(db));
}

// SIGSTOP freezes the postmaster, so the reconnection started by the failing Execute blocks in its
// open for up to the 5-second connection timeout. The loop waits at most 200 x 10 ms = 2 s to see
// it start.
TEST(Postgres, SecondFailureDuringAReconnectionDoesNotStartAnother) {
    CADODatabase db;
    db.SetConnectionTimeout(5);
    ASSERT_EQ(1, db.Open(ConnectionString()));
    Terminate(BackendPid(db));

    // With the postmaster stopped, the reconnection's open waits.
    pid_t postmaster = g_server->PostmasterPid();
    ASSERT_EQ(0, kill(postmaster, SIGSTOP));
    // async runs the statement on another thread, so this thread can call Reconnect while that one
    // is still reconnecting.
    auto failing = std::async(std::launch::async, [&] { return db.Execute("select 1"); });
    for (int i = 0; i < 200 && !db.IsReconnecting(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool reconnecting = db.IsReconnecting();

    auto start = std::chrono::steady_clock::now();
    int second = db.Reconnect(Ado::kEFail);
    auto waited = std::chrono::steady_clock::now() - start;
    // Resumed before any expectation, so the server is not left stopped and the blocked open can
    // finish.
    kill(postmaster, SIGCONT);

    EXPECT_TRUE(reconnecting);
    EXPECT_EQ(0, second);
    EXPECT_LT(waited, std::chrono::milliseconds(500));
    EXPECT_EQ(0, failing.get());
    EXPECT_EQ(0x80004005u, db.GetLastErrorCode());
    EXPECT_FALSE(db.IsReconnecting());
    // If the first reconnection timed out while the postmaster was stopped, the database is
    // closed. Open("") reuses the stored string.
    if (!db.IsOpen()) {
        EXPECT_EQ(1, db.Open(""));  // the first may have timed out
    }
    EXPECT_EQ(1, db.Execute("select 1")) << db.GetLastErrorText();
}

TEST(Postgres, ProcedureOutputParameterIsBlankPadded) {
    CADODatabase db;
    ASSERT_EQ(1, db.Open(ConnectionString()));
    CADOCommand command(&db, "prdUpdateVYLog", Ado::adCmdText);  // executed as a procedure anyway
    CADOParameter parameter(Ado::adChar, 256, Ado::adParamOutput, "strReturn");
    ASSERT_EQ(1, command.AddParameter(&parameter));
    command.SetTimeout(3600);
    ASSERT_EQ(1, command.Execute()) << command.GetLastErrorText();
    std::string text;
    ASSERT_EQ(1, parameter.GetValue(text));
    // The declared size 256 minus the 9 letters of "refreshed" leaves 247 blanks.
    EXPECT_EQ("refreshed" + std::string(247, ' '), text);
}

// Output parameters come back as their declared types and read by the
// parameter's rules for each type.
TEST(Postgres, OutputParametersOfIntegerDoubleAndBoolean) {
    CADODatabase db;
    ASSERT_EQ(1, db.Open(ConnectionString()));
    CADOCommand command(&db, "prdTyped", Ado::adCmdStoredProc);
    CADOParameter n(Ado::adInteger, 4, Ado::adParamOutput, "n");
    CADOParameter d(Ado::adDouble, 8, Ado::adParamOutput, "d");
    CADOParameter b(Ado::adBoolean, 2, Ado::adParamOutput, "b");
    CADOParameter f(Ado::adBoolean, 2, Ado::adParamOutput, "f");
    // Added in the order in which prdTyped declares its outputs.
    for (CADOParameter* p : {&n, &d, &b, &f}) ASSERT_EQ(1, command.AddParameter(p));
    ASSERT_EQ(1, command.Execute()) << command.GetLastErrorText();

    std::string text;
    ASSERT_EQ(1, n.GetValue(text));
    EXPECT_EQ("70000", text);
    ASSERT_EQ(1, d.GetValue(text));
    EXPECT_EQ("0.10000000000000000555", text);  // 20 significant digits of the double
    // Seeded so the check shows that a failed text read of a boolean leaves the string untouched.
    text = "unchanged";
    EXPECT_EQ(0, b.GetValue(text));  // a boolean has no text
    EXPECT_EQ("unchanged", text);

    std::int32_t number = 0;
    EXPECT_EQ(1, n.GetValue(number));
    EXPECT_EQ(70000, number);
    double real = 0;
    EXPECT_EQ(1, d.GetValue(real));
    EXPECT_EQ(0.1, real);
    bool flag = false;
    EXPECT_EQ(1, b.GetValue(flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(1, f.GetValue(flag));
    EXPECT_FALSE(flag);
    // Reading into a Variant keeps the boolean's type tag, not a converted number.
    Ado::Variant value;
    EXPECT_EQ(1, b.GetValue(value));
    EXPECT_EQ(Ado::VT_BOOL, value.vt);
}

// Input parameters made by the command from a value of each type reach the
// server whole; one set through the parameter object too.
TEST(Postgres, InputParametersOfEachValueType) {
    CADODatabase db;
    ASSERT_EQ(1, db.Open(ConnectionString()));
    CADOCommand command(&db, "prdEcho", Ado::adCmdStoredProc);
    ASSERT_EQ(1, command.AddParameter("i", Ado::adInteger, Ado::adParamInput, 4, 41));
    // 5000000001 needs more than 32 bits, so a value narrowed on the way would change the echoed
    // text.
    ASSERT_EQ(1, command.AddParameter("g", Ado::adBigInt, Ado::adParamInput, 8,
                                      std::int64_t{5000000001}, 19, 0));
    ASSERT_EQ(1, command.AddParameter("d", Ado::adDouble, Ado::adParamInput, 8, 0.1));
    ASSERT_EQ(1, command.AddParameter("b", Ado::adBoolean, Ado::adParamInput, 2, true));
    CADOParameter text(Ado::adVarChar, 0, Ado::adParamInput, "t");
    ASSERT_EQ(1, text.SetValue("abc"));
    EXPECT_EQ(3, text.GetParameter()->Size());  // a parameter without a size takes the value's
    ASSERT_EQ(1, command.AddParameter(&text));
    CADOParameter result(Ado::adVarChar, 256, Ado::adParamOutput, "r");
    ASSERT_EQ(1, command.AddParameter(&result));
    ASSERT_EQ(1, command.Execute()) << command.GetLastErrorText();
    std::string echoed;
    ASSERT_EQ(1, result.GetValue(echoed));
    // The text comes from the server's own formatting of each input, so 0.1 and true appear as
    // PostgreSQL prints them.
    EXPECT_EQ("41/5000000001/0.1/true/abc", echoed);
}

// NUMERIC columns (an identity of NUMERIC(18,0), a flag of NUMERIC(10,0)) and
// their aggregates through the 64-bit, 32-bit and unsigned readers.
TEST(Postgres, NumericReadThroughTheIntegerMembers) {
    // NUMERIC columns are read through the integer getters. 5000000001 fits only int64, 70000 fits
    // both int32 and uint32, and -3 checks the sign.
    CADODatabase db;
    ASSERT_EQ(1, db.Open(ConnectionString()));
    ASSERT_EQ(1, db.Execute("CREATE TEMP TABLE numbers (LogID NUMERIC(18,0), DataRunning "
                            "NUMERIC(10,0))"));
    ASSERT_EQ(1, db.Execute("INSERT INTO numbers VALUES (5000000001, 70000), (12, -3)"));

    CADORecordset rs(&db);
    ASSERT_EQ(1, rs.Open("SELECT MAX(LogID) AS LogID FROM numbers"));
    std::int64_t logId = -1;
    EXPECT_EQ(1, rs.GetFieldValue("LogID", logId));
    EXPECT_EQ(5000000001LL, logId);

    ASSERT_EQ(1, rs.Open("SELECT LogID, DataRunning FROM numbers ORDER BY LogID DESC"));
    std::int32_t running = 0;
    std::uint32_t unsignedRunning = 0;
    EXPECT_EQ(1, rs.GetFieldValue("DataRunning", running));
    EXPECT_EQ(70000, running);
    EXPECT_EQ(1, rs.GetFieldValue("DataRunning", unsignedRunning));
    EXPECT_EQ(70000u, unsignedRunning);
    // Index 1 is DataRunning by its place in the select list, read the same as by name.
    EXPECT_EQ(1, rs.GetFieldValue(1, unsignedRunning));
    EXPECT_EQ(70000u, unsignedRunning);

    ASSERT_EQ(1, rs.Open("SELECT LogID, DataRunning FROM numbers WHERE LogID = 12"));
    EXPECT_EQ(1, rs.GetFieldValue("DataRunning", running));
    EXPECT_EQ(-3, running);
    EXPECT_EQ(1, rs.GetFieldValue("LogID", logId));
    EXPECT_EQ(12, logId);
    std::int32_t narrow = 0;
    // NUMERIC(18,0) still reads through the 32-bit reader when the value, here 12, fits.
    EXPECT_EQ(1, rs.GetFieldValue(0, narrow));
    EXPECT_EQ(12, narrow);

    // An empty table's maximum is NULL and reads 0.
    ASSERT_EQ(1, rs.Open("SELECT MAX(LogID) AS LogID FROM numbers WHERE LogID < 0"));
    EXPECT_EQ(1, rs.GetFieldValue("LogID", logId));
    EXPECT_EQ(0, logId);
}

// A stored-procedure open of a call without rows leaves a closed recordset,
// and the same object opens a query next.
TEST(Postgres, StoredProcedureOpenWithoutRowsThenAQuery) {
    CADODatabase db;
    ASSERT_EQ(1, db.Open(ConnectionString()));
    CADORecordset rs(&db);
    // Opening a call that returns no rows still reports success.
    EXPECT_EQ(1, rs.Open("CALL prdTouch()", CADORecordset::StoredProc)) << rs.GetLastErrorText();
    EXPECT_EQ(0, rs.IsOpen());
    rs.Close();  // does nothing

    ASSERT_EQ(1, rs.Open("SELECT COUNT(*) AS n FROM touched")) << rs.GetLastErrorText();
    EXPECT_EQ(1, rs.IsOpen());
    std::int64_t count = 0;
    EXPECT_EQ(1, rs.GetFieldValue("n", count));
    EXPECT_EQ(1, count);
}

TEST(Postgres, MissingProcedureGivesTheCommandErrorReport) {
    CADODatabase db;
    ASSERT_EQ(1, db.Open(ConnectionString()));
    CADOCommand command(&db, "prdMissing", Ado::adCmdStoredProc);
    CADOParameter parameter(Ado::adChar, 256, Ado::adParamOutput, "strReturn");
    ASSERT_EQ(1, command.AddParameter(&parameter));
    // The procedure does not exist. Execute returns 0 with the statement error code, and the
    // report below is multi-line text that ends with a newline.
    EXPECT_EQ(0, command.Execute());
    EXPECT_EQ(0x80040E14u, command.GetLastErrorCode());
    std::string text = command.GetLastErrorText();
    EXPECT_EQ(0u, text.find("CADOCommand Error\n\tCode = 80040e14\n"
                            "\tCode meaning = IDispatch error #3092\n"
                            "\tSource = Microsoft OLE DB Provider for ODBC Drivers\n"
                            "\tDescription = [42883] "))
        << text;
    EXPECT_EQ('\n', text.back());
    EXPECT_EQ(1, db.IsOpen());
}

TEST(Postgres, StatementTimeoutIsNotALostConnection) {
    CADODatabase db;
    ASSERT_EQ(1, db.Open(ConnectionString()));
    // The one-second command timeout on the underlying connection cuts off pg_sleep(10). Its error
    // code differs from a lost connection's, and the database stays usable without reopening.
    db.GetConnection()->SetCommandTimeout(1);
    EXPECT_EQ(0, db.Execute("select pg_sleep(10)"));
    EXPECT_EQ(0x80040E31u, db.GetLastErrorCode()) << db.GetLastErrorText();
    EXPECT_EQ(1, db.IsOpen());
    EXPECT_EQ(1, db.Execute("select 1"));
}

}  // namespace
