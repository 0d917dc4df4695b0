// Loads one FileLogFile into a fresh embedded database and prints
// "<seconds> <peak RSS in KiB> <rows>".
//   bulk-load-bench ours <db> <file> [maxErrors]
//                        through CADODatabase::Execute (BULK INSERT); a failed
//                        statement prints -1 rows and its text on stderr
//   bulk-load-bench baseline <db> <file>
//                        a bare loop: one transaction, a prepared INSERT, fields
//                        split at 0xFE and CR LF, with the provider's pragmas
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Ado/Provider.h"
#include "Schema/LogSchema.h"
#include "Server/Ferrowin/database/ADODatabase.h"
#include "Server/Ferrowin/database/ADORecordset.h"

namespace {

// On Linux ru_maxrss is in KiB, the unit main prints. It is the peak over the whole process, not
// just the timed load.
long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Returns 1 only when the database cannot be opened. A failed statement still returns 0, so main
// prints the time with -1 rows.
int Ours(const std::string& db, const std::string& file, long maxErrors, double* seconds,
         long* rows) {
    CADODatabase database;
    if (!database.Open("Provider=Embedded;Data Source=" + db)) {
        std::fprintf(stderr, "%s\n", database.GetLastErrorText().c_str());
        return 1;
    }
    // A one-hour command timeout lets a large load run to the end.
    database.GetConnection()->SetCommandTimeout(3600);
    // Only the Execute call is timed; opening the database is not.
    auto start = std::chrono::steady_clock::now();
    int ok = database.Execute("BULK INSERT VY_FileOptLog FROM '" + file +
                              "' WITH ( FIELDTERMINATOR = '0xfe', ROWTERMINATOR = '\\n',MAXERRORS "
                              "= " +
                              std::to_string(maxErrors) + " )");
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
        std::string text = database.GetLastErrorText();
        // Only the first line of the error text goes to stderr.
        std::fprintf(stderr, "%s\n", text.substr(0, text.find('\n')).c_str());
        *rows = -1;
        return 0;
    }
    *rows = database.GetRecordsAffected();
    return 0;
}

// Returns 1 if the database or the input file cannot be opened; failures of individual statements
// are not checked.
int Baseline(const std::string& path, const std::string& file, double* seconds, long* rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return 1;
    for (const std::string& pragma : Ado::EmbeddedPragmas())
        sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
    for (const std::string& sql : Schema::SqliteSchema())
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    // Each row holds 11 fields. The first is split off but never bound, so fields 1 to 10 fill the
    // ten placeholders in order.
    const size_t kColumns = 11;
    auto start = std::chrono::steady_clock::now();
    // A single transaction wraps every insert and is committed after the whole file has been read.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO VY_FileOptLog (LogDate, ComputerName, UserName, DomainName, "
                       "Operation, FileName, DestFileName, FileSize, DriveType, ApplicationName) "
                       "VALUES (?,?,?,?,?,?,?,?,?,?)",
                       -1, &insert, nullptr);
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in)
        return 1;
    // The file is read in 1 MiB chunks. pending keeps the bytes after the last CR LF, so a row cut
    // across two reads is joined before it is parsed.
    std::vector<char> chunk(1 << 20);
    std::string pending;
    long count = 0;
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
        pending.append(chunk.data(), got);
        size_t begin = 0;
        for (;;) {
            const char* base = pending.data();
            const char* end =
                static_cast<const char*>(memmem(base + begin, pending.size() - begin, "\r\n", 2));
            if (!end)
                break;
            const char* p = base + begin;
            for (size_t field = 0; field < kColumns; ++field) {
                // Every field but the last stops at the next 0xFE before the row end, and the last
                // runs to the CR LF. With "a\xFEb\r\n", field 0 is "a", field 1 is "b", and fields
                // 2 to 10 bind as empty text.
                const char* stop =
                    field + 1 < kColumns
                        ? static_cast<const char*>(memchr(p, '\xFE', static_cast<size_t>(end - p)))
                        : end;
                if (!stop)
                    stop = end;
                if (field > 0)
                    sqlite3_bind_text(insert, static_cast<int>(field), p,
                                      static_cast<int>(stop - p), SQLITE_STATIC);
                // Once p reaches the row end it stays there, so any remaining fields bind as
                // empty.
                p = stop < end ? stop + 1 : end;
            }
            sqlite3_step(insert);
            sqlite3_reset(insert);
            ++count;
            // The next row starts past the two terminator bytes.
            begin = static_cast<size_t>(end - base) + 2;
        }
        // Consumed rows are dropped from pending. Bytes left without a CR LF when the file ends
        // are never inserted.
        pending.erase(0, begin);
    }
    std::fclose(in);
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *rows = count;
    sqlite3_close(db);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: bulk-load-bench ours|baseline <db> <file> [maxErrors]\n");
        return 2;
    }
    std::string mode = argv[1];
    double seconds = 0;
    long rows = 0;
    // atol gives 0 for text that is not a number.
    long maxErrors = argc == 5 ? std::atol(argv[4]) : 10;
    // Any mode other than "ours" runs the baseline.
    int rc = mode == "ours" ? Ours(argv[2], argv[3], maxErrors, &seconds, &rows)
                            : Baseline(argv[2], argv[3], &seconds, &rows);
    // Nothing goes to stdout when the run fails.
    if (rc == 0)
        std::printf("%.3f %ld %ld\n", seconds, PeakRssKiB(), rows);
    return rc;
}
