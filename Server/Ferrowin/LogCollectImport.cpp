// The import of one file, in six steps, each one call that hands what it
// learnt to the next:
//
//   classify    its kind from its name; the gate of the asset kinds
//   claim       out of the sender's reach (or by its path, where it cannot be)
//   prepare     the install-software rewrite
//   look up     the load ledger: a file loaded before is only relocated, one
//               that grew after its load loads only what follows
//   load        one server-side BULK INSERT, judged by the table's highest
//               LogID before and after, in one transaction with the record
//   relocate    to the backup or error folder
//
// A step that ends the import says so by its result; the outer handler is
// only the last resort for what no step foresaw.
#include <algorithm>
#include <iostream>

#include "Platform/Ado/Ado.h"
#include "Platform/PathClaimedFile.h"
#include "Server/Ferrowin/CollectCommon.h"
#include "Server/Ferrowin/EventReport.h"
#include "Server/Ferrowin/LogCollect.h"
#include "Server/Ferrowin/LogCollectTrust.h"
#include "Server/Ferrowin/database/ADOErrorHolder.h"

namespace {

// The detail of the import-failure event of a symbolic link.
constexpr char kLinkRefused[] = " (a symbolic link: links are not loaded)";
// The same for a file with more than one link (a name for a file that may
// be anyone's) or one that is no regular file.
constexpr char kEntryRefused[] =
    " (more than one link, or no regular file: such files are not loaded)";

std::string BulkInsertStatement(const char* table, const std::string& path, int maxErrors) {
    return std::string("BULK INSERT ") + table + " FROM " + SqlLiteral(path) +
           " WITH ( FIELDTERMINATOR = '0xfe', ROWTERMINATOR = '\\n',MAXERRORS = " +
           std::to_string(maxErrors) + " )";
}

// The database layer's text of a statement that timed out, for a file whose
// time limit passed before its load began.
std::string TimeLimitText() {
    return FormatAdoError(Ado::ComError(Ado::kDbTimeout, "Query timeout expired", "ferrowin"));
}

// `text` with each `loadPath` replaced by `path`: the database's error text
// names the claimed file, the events name the file as it was delivered.
std::string NamedAsDelivered(std::string text, const std::string& loadPath,
                             const std::string& path) {
    if (loadPath.empty() || loadPath == path)
        return text;
    for (size_t at = text.find(loadPath); at != std::string::npos;
         at = text.find(loadPath, at + path.size()))
        text.replace(at, loadPath.size(), path);
    return text;
}

}  // namespace

int CLogCollect::ImportLogFile(const char* path) {
    if (!path)
        return 0;
    try {
        // Classify. Asset kinds wait for a run that holds the claim; a file
        // of no kind stays where it is.
        LogKind kind = GetLogKind(path);
        if ((IsAssetKind(kind) && !m_bDataRunning) || !IsLogKind(kind))
            return 0;
        const char* table = LogKindTable(kind);

        // Claim.
        CClaim claim = ClaimFile(path);
        Platform::IClaimedFile& file = *claim.file;
        switch (claim.verdict) {
            case ClaimVerdict::kHeld:
                break;
            case ClaimVerdict::kGone:
                // Gone between the listing and the claim: nothing to load.
                return 0;
            case ClaimVerdict::kInFlight:
                m_summary.FileInFlight();
                return 0;
            case ClaimVerdict::kLink:
                ReportLogEvent(EventMessage::ImportFailed,
                               FormatEventText(EventMessage::ImportFailed, {path}) + kLinkRefused);
                RelocateLogFile(path, 0, file, ReadRelocationFolders());
                return 0;
            case ClaimVerdict::kRefused:
                // Not moved either: a move goes by the path, which the sender
                // may have swapped meanwhile (a folder into root's error
                // folder). It stays where it is.
                ReportLogEvent(EventMessage::ImportFailed,
                               FormatEventText(EventMessage::ImportFailed, {path}) + kEntryRefused);
                return 0;
            case ClaimVerdict::kUnclaimable:
                return FileAccessFailed(path);
        }
        const Platform::CDeadline deadline(m_nSqlSpTimeout);

        // Prepare.
        bool prepared = false;
        try {
            prepared = PrepareInstallSoftwareLog(path, file, deadline);
        } catch (const CTimeLimitPassed&) {
            return LoadTimedOut(path, file, ReadRelocationFolders());
        }
        if (!prepared)
            return FileAccessFailed(path);

        // Look up. Where the file goes is read once, here, for the move.
        CRelocationFolders folders = ReadRelocationFolders();
        LoadRecord record;
        LedgerLookup ledger = LookUpLoadLedger(path, file, &record, deadline);
        // Where the ledger keeps what is loaded, a file that a writer opens
        // from here on goes back to its folder instead of moving on, and a
        // later run loads only what the writer adds.
        if (ledger == LedgerLookup::kNew || ledger == LedgerLookup::kLoaded)
            file.GiveBackWhenOpened();
        switch (ledger) {
            case LedgerLookup::kNew:
            case LedgerLookup::kUnprotected:
                break;
            case LedgerLookup::kLoaded:
                // Loaded by an earlier run that did not get to move it.
                m_summary.FileLoaded(table, 0);
                return RelocateLogFile(path, 1, file, folders) ? 1 : 0;
            case LedgerLookup::kLeave:
                return 0;
            case LedgerLookup::kUnreadable:
                return FileAccessFailed(path);
            case LedgerLookup::kTimedOut:
                return LoadTimedOut(path, file, folders);
        }
        if (record.loadedBefore && file.LoadOnlyAfter(record.loadedBefore) != Platform::kSuccess)
            return FileAccessFailed(path);
        // Where the file may go is settled before its load: a loaded file
        // that its folder then refused would stay, and be loaded again.
        if (!DestinationsTrusted(path, folders))
            return 0;

        // Load and record.
        CLoadResult load = LoadAndRecord(
            path, table, file, ledger == LedgerLookup::kNew ? &record : nullptr, deadline);
        if (load.left)
            return 0;
        // A writer opened the file after the commit: it goes back to its
        // folder as the claim ends, and a later run loads what it appends
        // (the ledger knows the bytes loaded now).
        if (load.imported && ledger == LedgerLookup::kNew && file.LeaseBroken())
            return load.imported;

        // Relocate.
        if (!RelocateLogFile(path, load.imported, file, folders))
            return 0;
        return load.imported;
    } catch (...) {
        return FileAccessFailed(path);
    }
}

// A symbolic link could lend the importer's rights to any file it points at:
// it is never loaded, only moved (as a link) to the error folder. Anything
// else is taken out of the sender's reach before it is read; a file still
// being written waits for a later run, without an event.
CLogCollect::CClaim CLogCollect::ClaimFile(const std::string& path) {
    CClaim claim;
    std::uint32_t attributes = 0;
    if (m_platform.files.GetAttributes(path, &attributes) == Platform::kSuccess &&
        (attributes & Platform::kAttributeReparsePoint))
        claim.verdict = ClaimVerdict::kLink;
    else
        switch (m_platform.files.ClaimFile(path, &claim.file)) {
            case Platform::kSuccess:
                claim.verdict = ClaimVerdict::kHeld;
                break;
            case Platform::kSharingViolation:
                claim.verdict = ClaimVerdict::kInFlight;
                break;
            case Platform::kAccessDenied:
                claim.verdict = ClaimVerdict::kRefused;
                break;
            case Platform::kFileNotFound:
            case Platform::kPathNotFound:
                claim.verdict = ClaimVerdict::kGone;
                break;
            default:
                claim.verdict = ClaimVerdict::kUnclaimable;
                break;
        }
    if (!claim.file)
        claim.file = std::make_unique<Platform::CPathClaimedFile>(m_platform.files, path);
    return claim;
}

CLogCollect::CLoadResult CLogCollect::LoadAndRecord(const std::string& path, const char* table,
                                                    Platform::IClaimedFile& file,
                                                    const LoadRecord* record,
                                                    const Platform::CDeadline& deadline) {
    const std::string loadPath = file.LoadPath();
    std::int64_t before = GetAggregateValue(table, "LogID", "MAX");

    CLoadResult result;
    CLoadTransaction transaction(*this, record);
    bool loadFailed = false;
    std::string errorText;
    try {
        std::shared_ptr<Ado::Connection> connection = m_db.GetConnection();
        if (!connection)
            throw Ado::ComError(Ado::kEPointer, "", "", false);
        connection->SetCommandTimeout(m_nSqlSpTimeout);
        if (!transaction.Begin()) {
            result.left = true;
            return result;
        }
        if (deadline.Passed()) {
            errorText = TimeLimitText();
            loadFailed = true;
        } else if (!LoadWithin(*connection, deadline,
                               BulkInsertStatement(table, loadPath, m_nWriteMaxError))) {
            errorText = NamedAsDelivered(m_db.GetLastErrorText(), loadPath, path);
            if (m_db.ConnectionLost()) {
                transaction.Abandon();
                NoteDatabaseLost(errorText);
                result.left = true;
                return result;
            }
            loadFailed = true;
        }
    } catch (...) {
        // The load's own handler: the file goes to the error folder, and what
        // the transaction holds goes back before it moves.
        ReportLogEvent(EventMessage::BulkLoadException,
                       EventText(EventMessage::BulkLoadException) +
                           NamedAsDelivered(m_db.GetLastErrorText(), loadPath, path));
        return result;
    }

    std::int64_t after = GetAggregateValue(table, "LogID", "MAX");
    result.imported = after > before ? 1 : 0;
    if (!result.imported)
        ReportLogEvent(EventMessage::ImportFailed,
                       FormatEventText(EventMessage::ImportFailed, {path}) +
                           (loadFailed ? errorText : std::string()));
    // A writer opened the file during its load (its open waits on the
    // lease), or the kernel took the lease from a load that outlived the
    // lease-break time: what was loaded may not be all the file will hold.
    // Nothing is committed, and the file goes back to its folder for a later
    // run, as one still being written.
    if (record && file.LeaseBroken()) {
        m_summary.FileInFlight();
        result.imported = 0;
        result.left = true;
        return result;
    }
    if (!transaction.End(table, result.imported, !loadFailed, after)) {
        result.left = true;
        return result;
    }
    if (result.imported)
        m_summary.FileLoaded(table, after - std::max<std::int64_t>(before, 0));
    return result;
}

// The load's statement gets what is left of the file's time limit; the
// statements after it get the whole limit again, however it ended.
bool CLogCollect::LoadWithin(Ado::Connection& connection, const Platform::CDeadline& deadline,
                             const std::string& statement) {
    struct CWholeLimitAfter {
        Ado::Connection& connection;
        long seconds;
        ~CWholeLimitAfter() {
            try {
                connection.SetCommandTimeout(seconds);
            } catch (...) {  // set before with the same value
            }
        }
    } restore{connection, m_nSqlSpTimeout};
    if (m_nSqlSpTimeout > 0)
        connection.SetCommandTimeout(deadline.SecondsLeft());
    return m_db.Execute(statement);
}

int CLogCollect::LoadTimedOut(const std::string& path, Platform::IClaimedFile& file,
                              const CRelocationFolders& folders) {
    ReportLogEvent(EventMessage::ImportFailed,
                   FormatEventText(EventMessage::ImportFailed, {path}) + TimeLimitText());
    RelocateLogFile(path, 0, file, folders);
    return 0;
}

int CLogCollect::FileAccessFailed(const std::string& path) {
    ReportLogEventWithSystemError(EventMessage::FileAccessFailed,
                                  FormatEventText(EventMessage::FileAccessFailed, {path}));
    return 0;
}

// No event tells of a file that stays: the operator learns here why the
// input folder does not empty (a read-only database, a full disk, a lost
// connection), once, not for every file.
void CLogCollect::NoteDatabaseLost(const std::string& reason) {
    m_summary.SetConnectionLost();
    NoteFileLeft(reason);
}

void CLogCollect::NoteDatabaseLost() {
    NoteDatabaseLost(m_db.GetLastErrorText());
}

void CLogCollect::NoteFileLeft(const std::string& reason) {
    if (m_bFileLeftNoted)
        return;
    m_bFileLeftNoted = true;
    std::cerr << "ferrowin: files are left in the input folder for a later run: the database "
                 "cannot take them now ("
              << Printable(reason) << ")\n";
}
