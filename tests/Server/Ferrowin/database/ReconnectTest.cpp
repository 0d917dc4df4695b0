// The database object used from two threads: statements on one, forced
// reconnections on the other. Run under the sanitizers, where a statement that
// used a session freed by the other thread's close is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Server/Ferrowin/database/ADODatabase.h"
#include "Server/Ferrowin/database/ADORecordset.h"
#include "tests/Support/TempDir.h"

namespace {

std::int64_t CountRows(CADODatabase& db) {
    CADORecordset rs(&db);
    std::int64_t count = -1;
    if (rs.Open("SELECT COUNT(*) AS n FROM t"))
        rs.GetFieldValue("n", count);
    return count;
}

TEST(Reconnect, StatementsWhileAnotherThreadReconnects) {
    CTempDir dir;
    CADODatabase db;
    ASSERT_EQ(1, db.Open("Provider=Embedded;Data Source=" + (dir / "reconnect.db")))
        << db.GetLastErrorText();
    ASSERT_EQ(1, db.Execute("CREATE TABLE t (x INTEGER)"));

    std::atomic<bool> stop{false};
    std::atomic<int> reconnections{0};
    std::thread reconnecting([&] {
        while (!stop.load()) {
            db.Reconnect(Ado::kEFail);
            reconnections.fetch_add(1);
        }
    });
    int succeeded = 0;
    for (int i = 0; i < 3000; ++i) {
        if (db.Execute("INSERT INTO t VALUES (" + std::to_string(i) + ")")) {
            ++succeeded;
            continue;
        }
        // A statement that met a closed connection fails as such; nothing else.
        std::uint32_t code = db.GetLastErrorCode();
        EXPECT_TRUE(code == 0x800A0E7Du || code == 0x80004005u) << db.GetLastErrorText();
    }
    stop = true;
    reconnecting.join();

    EXPECT_GT(reconnections.load(), 0);
    EXPECT_GT(succeeded, 0);
    if (!db.IsOpen()) {
        ASSERT_EQ(1, db.Open(""));
    }
    // Every statement reported as done was kept, and no other.
    EXPECT_EQ(succeeded, CountRows(db));
}

}  // namespace
