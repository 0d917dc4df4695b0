// The load ledger. When the database has the table VY_LoadLedger, each load
// runs as one explicit transaction on the collector's connection:
//
//   BEGIN TRANSACTION
//   BULK INSERT ...                  (the statement as the import builds it)
//   SELECT MAX(LogID) ...            (the high-water mark after the load)
//   INSERT INTO VY_LoadLedger ...    (only when rows arrived)
//   DELETE FROM VY_LoadLedger ...    (at most kPruneBatch records past 90 days)
//   COMMIT TRANSACTION
//
// A kill or a lost connection before the COMMIT takes the rows and the record
// away together; after it, the next run finds the record and only relocates
// the file. Without the table the import loads as it always did, and says so
// once per run on standard error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>

#include "Platform/Sha256.h"
#include "Schema/LogSchema.h"
#include "Server/Ferrowin/CollectCommon.h"
#include "Server/Ferrowin/EventReport.h"
#include "Server/Ferrowin/LogCollect.h"
#include "Server/Ferrowin/database/ADORecordset.h"

namespace {

using Schema::kLedgerTable;
constexpr int kKeepDays = 90;
// Records removed by one load at most, so that a ledger that grew while the
// pruning was off costs each load little. The oldest of them is found through
// the index on LoadedAt ("LedgerID + 0" keeps a database from walking the
// whole table in LedgerID order instead, which costs every load the size of
// the ledger).
constexpr int kPruneBatch = 100;

constexpr char kBegin[] = "BEGIN TRANSACTION";
constexpr char kCommit[] = "COMMIT TRANSACTION";
constexpr char kRollBack[] = "ROLLBACK TRANSACTION";

// A local time `daysBack` days earlier as an ISO 8601 literal, which SQL
// Server reads the same under every language setting.
std::string TimeLiteral(const Platform::LocalTime& now, int daysBack) {
    using namespace std::chrono;
    year_month_day day{sys_days{year{now.year} / month{static_cast<unsigned>(now.month)} /
                                std::chrono::day{static_cast<unsigned>(now.day)}} -
                       days{daysBack}};
    char text[32];
    std::snprintf(text, sizeof text, "'%04d-%02u-%02uT%02d:%02d:%02d'",
                  static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                  static_cast<unsigned>(day.day()), now.hour, now.minute, now.second);
    return text;
}

void ReportLedgerFailure(CEventBinding& events, const std::string& text) {
    events.ReportLogEvent(EventMessage::BookkeepingOpenFailed,
                          EventText(EventMessage::BookkeepingOpenFailed) + text);
}

}  // namespace

LedgerLookup CLogCollect::LookUpLoadLedger(const std::string& path, Platform::IClaimedFile& file,
                                           LoadRecord* record,
                                           const Platform::CDeadline& deadline) {
    if (m_ledgerState == LedgerState::kMissing || !m_db.IsOpen())
        return m_ledgerState == LedgerState::kMissing ? LedgerLookup::kUnprotected
                                                      : LedgerLookup::kLeave;
    if (m_ledgerState == LedgerState::kUnknown) {
        // A table that is there answers with one row (a count of 0).
        CADORecordset probe(&m_db);
        bool opened =
            probe.Open(std::string("SELECT COUNT(*) as n FROM ") + kLedgerTable + " WHERE 1 = 0");
        if (opened && probe.IsOpen() && probe.GetRecordCount() != 0) {
            probe.Close();
            m_ledgerState = LedgerState::kPresent;
        } else if (!opened && CADODatabase::IsConnectionLost(probe.GetLastErrorCode())) {
            return LedgerLookup::kLeave;  // asked again with the next file
        } else {
            m_ledgerState = LedgerState::kMissing;
            std::cerr << "ferrowin: the database has no table " << kLedgerTable
                      << ": loads are not protected against a second load of the same file "
                         "(Database/VeyrithLoadLedger.sql creates it)\n";
            return LedgerLookup::kUnprotected;
        }
    }

    // The records of this name: one of the whole content is a file loaded
    // before; one of its first bytes is a file that grew after its load (a
    // writer opened it after the commit), of which only the rest is loaded.
    record->name = BaseName(path);
    std::map<std::uint64_t, std::set<std::string>> records;  // hashes by size
    CADORecordset lookup(&m_db);
    if (!lookup.Open(std::string("SELECT FileSize, ContentHash FROM ") + kLedgerTable +
                     " WHERE FileName = " + SqlLiteral(record->name))) {
        if (!CADODatabase::IsConnectionLost(lookup.GetLastErrorCode()))
            ReportLedgerFailure(m_events, lookup.GetLastErrorText());
        return LedgerLookup::kLeave;
    }
    if (lookup.IsOpen()) {
        for (; !lookup.IsEOF(); lookup.MoveNext()) {
            std::int64_t size = 0;
            std::string hash;
            if (lookup.GetFieldValue("FileSize", size) &&
                lookup.GetFieldValue("ContentHash", hash) && size > 0)
                records[static_cast<std::uint64_t>(size)].insert(hash);
        }
        lookup.Close();
    }

    // The content as it will be loaded, piece by piece from what the claim
    // holds, with the hash of its first bytes read where a record's size
    // ends.
    Platform::CSha256 hash;
    std::uint64_t size = 0;
    auto next = records.begin();
    auto passed = [&] {
        if (next->second.count(hash.HexSoFar()))
            record->loadedBefore = next->first;
        ++next;
    };
    Platform::Status read = Platform::kSuccess;
    try {
        read = file.ReadPieces([&](const char* data, std::size_t n) {
            if (deadline.Passed())
                throw CTimeLimitPassed();
            while (n) {
                if (next != records.end() && next->first == size)
                    passed();
                std::uint64_t room = next == records.end() ? n : next->first - size;
                std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, room));
                hash.Update(data, take);
                size += take;
                data += take;
                n -= take;
            }
        });
    } catch (const CTimeLimitPassed&) {
        return LedgerLookup::kTimedOut;
    }
    if (read != Platform::kSuccess)
        return LedgerLookup::kUnreadable;
    record->size = size;
    record->hash = hash.FinishHex();
    if (next != records.end() && next->first == size && next->second.count(record->hash))
        return LedgerLookup::kLoaded;
    return LedgerLookup::kNew;
}

CLogCollect::CLoadTransaction::~CLoadTransaction() {
    if (m_open)
        RollBack();
}

bool CLogCollect::CLoadTransaction::Begin() {
    if (!m_record)
        return true;
    CADODatabase& db = m_collect.m_db;
    if (db.Execute(kBegin)) {
        m_open = true;
        return true;
    }
    if (!db.ConnectionLost())
        ReportLedgerFailure(m_collect.m_events, db.GetLastErrorText());
    else
        m_collect.NoteDatabaseLost();
    return false;
}

void CLogCollect::CLoadTransaction::RollBack() {
    m_open = false;
    // A transaction already gone with its connection is no fault.
    m_collect.m_db.Execute(kRollBack);
}

bool CLogCollect::CLoadTransaction::End(const char* table, int imported, bool loadSucceeded,
                                        std::int64_t after) {
    if (!m_record)
        return true;
    if (!imported) {
        RollBack();
        return true;
    }
    CADODatabase& db = m_collect.m_db;
    const LoadRecord& record = *m_record;
    Platform::LocalTime now = m_collect.m_platform.system.Now();
    std::string cutoff = TimeLiteral(now, kKeepDays);
    std::string rows = loadSucceeded ? std::to_string(db.GetRecordsAffected()) : "NULL";
    const std::string statements[] = {
        std::string("INSERT INTO ") + kLedgerTable +
            " (FileName, FileSize, ContentHash, TableName, LoadedRows, MaxLogID, LoadedAt) "
            "VALUES (" +
            SqlLiteral(record.name) + ", " + std::to_string(record.size) + ", " +
            SqlLiteral(record.hash) + ", " + SqlLiteral(table) + ", " + rows + ", " +
            std::to_string(after) + ", " + TimeLiteral(now, 0) + ")",
        std::string("DELETE FROM ") + kLedgerTable + " WHERE LoadedAt < " + cutoff +
            " AND LedgerID < (SELECT MIN(LedgerID + 0) FROM " + kLedgerTable +
            " WHERE LoadedAt < " + cutoff + ") + " + std::to_string(kPruneBatch),
        kCommit,
    };
    for (const std::string& sql : statements) {
        if (db.Execute(sql))
            continue;
        // Nothing is committed: the rows go with the record, and the file
        // stays for the next run.
        if (!db.ConnectionLost()) {
            ReportLedgerFailure(m_collect.m_events, db.GetLastErrorText());
            RollBack();
        } else {
            Abandon();
            m_collect.NoteDatabaseLost();
        }
        return false;
    }
    m_open = false;
    return true;
}
