// The collector: one run over a directory of CSV log files. It loads each file
// into the table of its kind, moves it to the backup or error folder, and
// reports every failure as an event. One instance per run, on the entry's
// stack; every operation works through the platform it was given, and reports
// through the event binding it was given.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/Deadline.h"
#include "Platform/Platform.h"
#include "Schema/LogKind.h"
#include "Server/Ferrowin/EventReport.h"
#include "Server/Ferrowin/LogCollectLedger.h"
#include "Server/Ferrowin/LogCollectTrust.h"
#include "Server/Ferrowin/RunSummary.h"
#include "Server/Ferrowin/database/ADODatabase.h"

class CLogCollect {
public:
    CLogCollect(Platform::CPlatform& platform, CEventBinding& events);
    virtual ~CLogCollect();
    CLogCollect(const CLogCollect&) = delete;
    CLogCollect& operator=(const CLogCollect&) = delete;

    // The run: settings and connection, then every "*.csv" of `directory` in
    // listing order, the stored procedure once when a file was imported, the
    // release of the data-running claim, and the close. A null directory
    // returns at once; an empty one means the program's own folder.
    void Run(const char* directory);

    // Kind of a file from its base name (letter case ignored), or -1.
    LogKind GetLogKind(const char* path);

    // Loads one file and relocates it. 1 when its rows reached its table;
    // 0 when not, or when it was left for a later run. Never throws.
    int ImportLogFile(const char* path);

    // Settings, the default error folder and the connection. Non-zero when
    // the connection is open.
    int Initialize();
    // Closes the connection; harmless when it is closed.
    void Close();
    // Creates every missing folder level of `path`.
    void CreateFolderPath(const char* path);

    // `function`(`column`) over `table`, or -1 when it cannot be read.
    std::int64_t GetAggregateValue(const char* table, const char* column, const char* function);
    // Claims the data-running row; sets m_bDataRunning when the claim held.
    void BeginDataRunning();
    // Releases the claim.
    void EndDataRunning();

    // Runs "prdUpdateVYLog" and reports what it returned.
    void RunUpdateProcedure();

    // Removes what a killed run left in the input folder `folder` and in
    // the backup and error folders: copies of moves across file systems
    // whose process has ended, and rewrite copies beside their log.
    void RemoveLeftoverFiles(const std::string& folder);
    // Says once per run on standard error why a file was left for a later
    // run: the database could not take it (`reason`, its error text).
    void NoteFileLeft(const std::string& reason);
    // A statement met a lost connection or an unusable database (E_FAIL):
    // the run's summary says so, and NoteFileLeft with `reason` (by default
    // the database's last error text).
    void NoteDatabaseLost(const std::string& reason);
    void NoteDatabaseLost();
    // For a log whose path is longer than the system's file calls take:
    // reports it (010109) and returns true, so that the run leaves it.
    bool LeaveOverlongPath(const std::string& path);

    // Rewrites an install-software file so that its date field holds a valid
    // date or nothing; any other file is left alone. By its path: the import
    // itself rewrites the file its claim holds.
    void PrepareInstallSoftwareLog(const char* path);
    // 1 when `text` begins with a valid calendar date YYYY/MM/DD.
    int IsValidDate(const char* text);

    // Read by the run, the gate and the tests.
    int DataRunning() const { return m_bDataRunning; }
    const std::string& LogFileKey(LogKind kind) const {
        return m_strLogFileKey[static_cast<std::size_t>(kind)];
    }
    const std::string& ErrorFolder() const { return m_strErrorFolder; }
    std::int32_t WriteMaxError() const { return m_nWriteMaxError; }
    std::int32_t SqlSpTimeout() const { return m_nSqlSpTimeout; }
    CADODatabase& Database() { return m_db; }
    // What this run did to each file; the entry starts and finishes it. A
    // skip of a file still being written calls m_summary.FileInFlight().
    CRunSummary& Summary() { return m_summary; }

private:
    // The operations report their events through these, which hand them to
    // the binding.
    int ReportLogEvent(const char* messageId, const char* text) {
        return m_events.ReportLogEvent(messageId, text);
    }
    int ReportLogEventWithSystemError(const char* messageId, const char* text) {
        return m_events.ReportLogEventWithSystemError(messageId, text);
    }
    int ReportLogEvent(EventMessage message, const std::string& text) {
        return m_events.ReportLogEvent(message, text);
    }
    int ReportLogEventWithSystemError(EventMessage message, const std::string& text) {
        return m_events.ReportLogEventWithSystemError(message, text);
    }

    // The steps of one file's import (LogCollectImport.cpp), in their order.

    // What the claim of a file gave. `file` is never null: what the claim
    // holds, or, where nothing could be claimed, the file by its path.
    enum class ClaimVerdict {
        kHeld,         // claimed: every later step works on what is held
        kGone,         // missing: loaded by its path, and its load fails
        kInFlight,     // still being written: it waits for a later run
        kLink,         // a symbolic link: refused, moved as a link
        kRefused,      // more than one link, or no regular file: refused
        kUnclaimable,  // no claim folder: 050501, and it waits
    };
    struct CClaim {
        ClaimVerdict verdict = ClaimVerdict::kHeld;
        std::unique_ptr<Platform::IClaimedFile> file;
    };
    CClaim ClaimFile(const std::string& path);
    // The time limit of one file, from its claim to the end of its load:
    // the statement's (SQL_SP_TIMEOUT), shared by the hash, the rewrite and
    // the load, so that no file holds a run longer than its load may. The
    // hash and the rewrite give up by throwing CTimeLimitPassed.
    struct CTimeLimitPassed {};
    // The install-software rewrite on the claimed file. False when it cannot
    // be done on a file with rows: the file then waits for a later run.
    bool PrepareInstallSoftwareLog(const std::string& path, Platform::IClaimedFile& file,
                                   const Platform::CDeadline& deadline);

    // The backup and error folders of one file as configured ("" when not
    // set), after the relative-folder rule, read once before its load and
    // used at its move. What the reading met is reported at the move, where
    // it has always been reported.
    struct CRelocationFolders {
        std::string backup, error;
        std::string settingsPath;            // KFSettings.ini
        bool installPathUnreadable = false;  // and the last error then:
        Platform::Status installPathError = Platform::kSuccess;
    };
    CRelocationFolders ReadRelocationFolders();
    // The configured folders that are set, each with its final separator.
    std::vector<std::string> RelocationFolders();
    // Whether every folder that `path` may be moved to (the backup and error
    // folders, the default error folder) is trusted; event 050605 when not.
    bool DestinationsTrusted(const std::string& path, const CRelocationFolders& folders);

    // How the load of a file ended.
    struct CLoadResult {
        bool left = false;  // nothing committed: the file stays for a later run
        int imported = 0;
    };
    // Loads the claimed file and judges it by the high-water marks; with the
    // ledger (`record` set), in one transaction with the file's record.
    CLoadResult LoadAndRecord(const std::string& path, const char* table,
                              Platform::IClaimedFile& file, const LoadRecord* record,
                              const Platform::CDeadline& deadline);
    // Runs the load's statement within what is left of the file's time limit.
    bool LoadWithin(Ado::Connection& connection, const Platform::CDeadline& deadline,
                    const std::string& statement);
    // A file whose time limit passed before its load: it fails as a load
    // that timed out does (its event with the time-out, the error folder).
    int LoadTimedOut(const std::string& path, Platform::IClaimedFile& file,
                     const CRelocationFolders& folders);

    // After the load: the imported file goes to the backup folder (or is
    // deleted), a failed one to the error folder; `path` names it in the
    // events. False when the file could not be made writable (050501, and
    // it stays).
    bool RelocateLogFile(const std::string& path, int imported, Platform::IClaimedFile& file,
                         const CRelocationFolders& folders);
    void MoveToFolder(const std::string& path, const std::string& folder, const std::string& target,
                      bool backup, Platform::IClaimedFile& file);
    // A folder that a deferred move or removal changed, flushed by
    // FlushFolders at the end of the run.
    void FlushLater(const std::string& folder);
    void FlushFolders();
    // 050501 for `path`; the file stays wherever it is. Returns 0.
    int FileAccessFailed(const std::string& path);
    void RemoveLeftoversIn(const std::string& folder);

    // The load ledger (LogCollectLedger.cpp). Whether the claimed file was
    // loaded before; *record describes it for the load that follows kNew.
    LedgerLookup LookUpLoadLedger(const std::string& path, Platform::IClaimedFile& file,
                                  LoadRecord* record, const Platform::CDeadline& deadline);

    // The load's transaction (LogCollectLedger.cpp). With a record it opens
    // with BEGIN TRANSACTION and, when it ends without its COMMIT, is rolled
    // back, unless a lost connection took it along; without one (no ledger)
    // it sends nothing.
    class CLoadTransaction {
    public:
        CLoadTransaction(CLogCollect& collect, const LoadRecord* record)
            : m_collect(collect), m_record(record) {}
        ~CLoadTransaction();
        CLoadTransaction(const CLoadTransaction&) = delete;
        CLoadTransaction& operator=(const CLoadTransaction&) = delete;
        // BEGIN TRANSACTION. False when the file must stay (said why).
        bool Begin();
        // The connection was lost, and the transaction with it.
        void Abandon() { m_open = false; }
        // After the load and the high-water mark: when rows arrived, the
        // record and the pruning of old ones, then COMMIT; otherwise
        // ROLLBACK. False when nothing was committed and the file must stay.
        bool End(const char* table, int imported, bool loadSucceeded, std::int64_t after);

    private:
        void RollBack();
        CLogCollect& m_collect;
        const LoadRecord* m_record;
        bool m_open = false;
    };

    Platform::CPlatform& m_platform;
    CEventBinding& m_events;
    std::int32_t m_bDataRunning = 0;
    std::array<std::string, kLogKindCount> m_strLogFileKey;
    std::string m_strErrorFolder;
    CADODatabase m_db;
    std::int32_t m_nWriteMaxError = 10;
    std::int32_t m_nSqlSpTimeout = 3600;
    CRunSummary m_summary;
    bool m_bFileLeftNoted = false;
    // What was judged trusted or not in this run.
    CTrustMemo m_trusted;
    std::set<std::string> m_foldersToFlush;
    // Whether the database has the load ledger: asked once per run.
    enum class LedgerState { kUnknown, kPresent, kMissing } m_ledgerState = LedgerState::kUnknown;
};
