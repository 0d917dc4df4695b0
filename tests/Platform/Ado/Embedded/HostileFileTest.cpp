// The embedded database under odd and hostile data files: the time limit,
// files that are not regular files, read errors, standard exceptions, and
// several processes creating one database at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/Platform/Ado/Embedded/HostileFileFixture.h"

// ---- allocation failures on demand, for the test of standard exceptions

namespace {
// The number of allocations to let through before one fails; -1: none fails.
std::atomic<long> g_allocationsBeforeFailure{-1};

void* Allocate(std::size_t size) {
    long left = g_allocationsBeforeFailure.load();
    while (left >= 0) {
        if (g_allocationsBeforeFailure.compare_exchange_weak(left, left - 1)) {
            if (left == 0)
                throw std::bad_alloc();
            break;
        }
    }
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// ---- the time limit

// A file of ever so many bytes (a hole of 1 TB) takes longer than a second
// to read on any machine: the load stops at the command timeout.
struct TimeLimitCase {
    const char* name;
    std::string head;  // the data before the hole
    std::string fieldTerminator, rowTerminator;
    long maxErrors;
    friend void PrintTo(const TimeLimitCase& c, std::ostream* os) { *os << c.name; }
};

class TimeLimitCases : public HostileTest, public ::testing::WithParamInterface<TimeLimitCase> {};

TEST_P(TimeLimitCases, LoadStopsAtTheCommandTimeout) {
    const TimeLimitCase& c = GetParam();
    std::string path = Write("big.csv", c.head);
    ASSERT_EQ(0, truncate(path.c_str(), 1LL << 40));
    m_db.GetConnection()->SetCommandTimeout(1);
    EXPECT_EQ(0, m_db.Execute(Statement(path, c.maxErrors, c.rowTerminator, c.fieldTerminator)));
    EXPECT_EQ(0x80040E31u, m_db.GetLastErrorCode()) << m_db.GetLastErrorText();
    EXPECT_EQ("ADO Error: Query timeout expired(80040e31)", m_db.GetLastErrorText());
    EXPECT_EQ(0, Count());  // nothing committed
    EXPECT_EQ(1, m_db.IsOpen());
    // The connection goes on: the next load has the time it needs.
    m_db.GetConnection()->SetCommandTimeout(30);
    EXPECT_EQ(1, m_db.Execute(Statement(Write("small.csv", Records(3)), 0)))
        << m_db.GetLastErrorText();
    EXPECT_EQ(3, Count());
}

const TimeLimitCase kTimeLimitCases[] = {
    // Valid rows, then zeros inside one record that never ends.
    {"hole inside a record", Records(100), "0xfe", "\\n", 10},
    // Every zero ends a field and a row: endless faulty rows (LogDate empty).
    {"hole of empty records", "", "0x00", "0x00", 2147483647},
};

INSTANTIATE_TEST_SUITE_P(Cases, TimeLimitCases, ::testing::ValuesIn(kTimeLimitCases), CaseName());

// ---- files that are not regular files, and read errors

struct FileCase {
    const char* name;
    std::string (*make)(const CTempDir& dir);  // the path to load
    const char* errorText;
};

class NotRegularFileCases : public HostileTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(NotRegularFileCases, RefusedAtOnce) {
    const FileCase& c = GetParam();
    std::string path = c.make(m_dir);
    // No time limit: a read that blocked would block the test for good.
    m_db.GetConnection()->SetCommandTimeout(0);
    EXPECT_EQ(0, m_db.Execute(Statement(path, 10)));
    EXPECT_EQ(0x80040E14u, m_db.GetLastErrorCode()) << m_db.GetLastErrorText();
    std::string expected = std::string(c.errorText);
    size_t at = expected.find("%s");
    if (at != std::string::npos)
        expected.replace(at, 2, path);
    EXPECT_NE(std::string::npos, m_db.GetLastErrorText().find(expected)) << m_db.GetLastErrorText();
    EXPECT_EQ(0, Count());
    EXPECT_EQ(1, m_db.IsOpen());
}

const char kNoAccess[] =
    "Cannot bulk load. The file \"%s\" does not exist or you don't have file access rights.";
const char kCannotOpen[] =
    "Cannot bulk load because the file \"%s\" could not be opened. Operating system error code "
    "5(Access is denied.).";

const FileCase kFileCases[] = {
    {"FIFO without a writer",
     [](const CTempDir& dir) {
         mkfifo((dir / "fifo.csv").c_str(), 0600);
         return dir / "fifo.csv";
     },
     kCannotOpen},
    // A link is never followed, whatever it points at.
    {"symbolic link to a FIFO",
     [](const CTempDir& dir) {
         mkfifo((dir / "fifo").c_str(), 0600);
         symlink((dir / "fifo").c_str(), (dir / "link.csv").c_str());
         return dir / "link.csv";
     },
     kNoAccess},
    {"symbolic link to a regular file",
     [](const CTempDir& dir) {
         WriteFile(dir / "rows",
                   "1\xFE"
                   "2\r\n");
         symlink((dir / "rows").c_str(), (dir / "link.csv").c_str());
         return dir / "link.csv";
     },
     kNoAccess},
    {"dev zero", [](const CTempDir&) { return std::string("/dev/zero"); }, kCannotOpen},
    {"dev null", [](const CTempDir&) { return std::string("/dev/null"); }, kCannotOpen},
    {"folder",
     [](const CTempDir& dir) {
         mkdir((dir / "folder.csv").c_str(), 0700);
         return dir / "folder.csv";
     },
     kCannotOpen},
    // A regular file whose every read fails (EIO): this process's memory at
    // address 0.
    {"read error", [](const CTempDir&) { return std::string("/proc/self/mem"); },
     "Cannot bulk load because the file \"%s\" is incomplete or could not be read. Operating "
     "system error code 5("},
};

INSTANTIATE_TEST_SUITE_P(Cases, NotRegularFileCases, ::testing::ValuesIn(kFileCases), CaseName());

// ---- no standard exception leaves the provider

TEST_F(HostileTest, AllocationFailuresAreComErrors) {
    std::string path = Write("a.csv", Records(3, "\r\n"));
    std::string faulty = Write("b.csv", Row("bad") + "\r\n" + Row("bad") + "\r\n");
    const std::string statements[] = {
        Statement(path, 10), Statement(faulty, 0), Statement(m_dir / "missing.csv", 0),
        "BULK INSERT VY_FileOptLog FROM '" + path + "' WITH ( MAXERRORS = 99999999999999999999 )",
        "SELECT MAX(LogID) AS LogID FROM VY_FileOptLog"};
    for (const std::string& sql : statements) {
        bool injected = true;
        for (long k = 0; injected && k < 100000; ++k) {
            auto session = Ado::OpenEmbeddedSession(ConnectionString(), "", "", 15);
            long affected = 0;
            g_allocationsBeforeFailure = k;
            try {
                session->Execute(sql, 30, &affected);
            } catch (const Ado::ComError&) {
            } catch (const std::exception& e) {
                g_allocationsBeforeFailure = -1;
                ADD_FAILURE() << "allocation " << k << " of " << sql << ": " << e.what();
            }
            injected = g_allocationsBeforeFailure.exchange(-1) < 0;
        }
        EXPECT_FALSE(injected) << sql;
    }
    // Opening a new database too.
    bool injected = true;
    for (long k = 0; injected && k < 100000; ++k) {
        std::string name = m_dir / ("new" + std::to_string(k) + ".db");
        std::string connection = "Provider=Embedded;Data Source=" + name;
        g_allocationsBeforeFailure = k;
        try {
            Ado::OpenEmbeddedSession(connection, "", "", 15);
        } catch (const Ado::ComError&) {
        } catch (const std::exception& e) {
            g_allocationsBeforeFailure = -1;
            ADD_FAILURE() << "allocation " << k << " of the open: " << e.what();
        }
        injected = g_allocationsBeforeFailure.exchange(-1) < 0;
        std::remove(name.c_str());
    }
    EXPECT_FALSE(injected);
}

// ---- several processes creating one database at once

TEST(EmbeddedOpenTogether, EveryProcessOpensANewDatabase) {
    const int kProcesses = 24;
    for (int round = 0; round < 3; ++round) {
        CTempDir dir;
        std::string connection = "Provider=Embedded;Data Source=" + (dir / "veyrith.db");
        int gate[2];
        ASSERT_EQ(0, pipe(gate));
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(gate[1]);
                char c;
                while (read(gate[0], &c, 1) < 0) {
                }  // all start when the gate closes
                int code = 0;
                try {
                    auto session = Ado::OpenEmbeddedSession(connection, "", "", 15);
                    long affected = 0;
                    session->Execute("SELECT COUNT(*) FROM VY_FileOptLog", 15, &affected);
                } catch (const Ado::ComError& error) {
                    std::fprintf(stderr, "open failed: %s\n", error.Description());
                    code = 1;
                }
                _exit(code);
            }
            children.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]);
        int failed = 0;
        for (pid_t pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(0, failed) << "round " << round;
    }
}

}  // namespace
