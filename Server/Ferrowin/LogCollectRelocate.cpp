// Where a file goes after its load: an imported file to the backup folder
// (or away, when none is set), a failed one to the error folder. A file that
// cannot be moved gets ".err" in place, which takes it out of the listing.
#include "Brennick/Helpers.h"
#include "Platform/TemporaryName.h"
#include "Server/Ferrowin/CollectCommon.h"
#include "Server/Ferrowin/EventReport.h"
#include "Server/Ferrowin/LogCollect.h"
#include "Server/Ferrowin/LogCollectTrust.h"

bool CLogCollect::RelocateLogFile(const std::string& path, int imported,
                                  Platform::IClaimedFile& file, const CRelocationFolders& folders) {
    // The file must not stay read-only wherever it goes. It is changed
    // through what the claim holds, never through its path.
    std::uint32_t attributes = 0;
    if (file.GetAttributes(&attributes) == Platform::kSuccess &&
        (attributes & Platform::kAttributeReadOnly) && file.ClearReadOnly() != Platform::kSuccess) {
        FileAccessFailed(path);
        return false;
    }

    // What reading the folders met is told here, at the move, where it has
    // always been told.
    // Settings that another user could change decide nothing: the file
    // stays for a later run.
    if (folders.installPathUnreadable) {
        m_platform.system.StoreLastError(folders.installPathError);
        ReportLogEventWithSystemError(EventMessage::InstallPathUnreadable,
                                      EventText(EventMessage::InstallPathUnreadable));
    }
    if (!SettingsFileTrusted(m_platform, m_events, folders.settingsPath, &m_trusted))
        return true;
    // Where the ledger holds every load, a file that a power loss brings back
    // is relocated by its record, never loaded again (and a failed one fails
    // again): its folders are flushed once, at the end of the run.
    if (m_ledgerState == LedgerState::kPresent)
        file.DeferFolderFlushes();
    const std::string source = Platform::ParentPath(file.LoadPath(), "\\/");
    std::string name = BaseName(path);

    if (imported) {
        try {
            if (folders.backup.empty()) {
                Platform::Status removed = file.Remove();
                if (removed == Platform::kSuccess)
                    FlushLater(source);
                else if (removed != Platform::kOplockBreakInProgress)  // that one goes back
                    ReportLogEventWithSystemError(
                        EventMessage::FileDeleteFailed,
                        FormatEventText(EventMessage::FileDeleteFailed, {path}));
                return true;
            }
            std::string backupFolder = WithSeparator(folders.backup);
            if (DestinationFolderTrusted(m_platform, m_events, path, backupFolder, &m_trusted))
                MoveToFolder(path, backupFolder, backupFolder + name, true, file);
        } catch (...) {
            ReportLogEventWithSystemError(EventMessage::FileDeleteFailed,
                                          FormatEventText(EventMessage::FileDeleteFailed, {path}));
        }
        return true;
    }

    m_summary.FileFailed();
    try {
        ReportLogEvent(ImportFailureNoticeId().c_str(),
                       FormatEventText(EventMessage::ImportFailureNotice,
                                       {FormatNoticeTime(m_platform.system.Now()), path})
                           .c_str());
        std::string errorFolder =
            folders.error.empty() ? m_strErrorFolder : WithSeparator(folders.error);
        if (DestinationFolderTrusted(m_platform, m_events, path, errorFolder, &m_trusted))
            MoveToFolder(path, errorFolder, errorFolder + name, false, file);
    } catch (...) {
        ReportLogEventWithSystemError(EventMessage::FileMoveFailed,
                                      FormatEventText(EventMessage::FileMoveFailed, {path}));
    }
    return true;
}

// Moves the file to `target`; when that fails and the file is still there,
// reports it and renames the file to its name plus ".err".
void CLogCollect::MoveToFolder(const std::string& path, const std::string& folder,
                               const std::string& target, bool backup,
                               Platform::IClaimedFile& file) {
    // Every move replaces a file of the same name and may copy across
    // volumes.
    const std::string source = Platform::ParentPath(file.LoadPath(), "\\/");
    Platform::Status moved = file.MoveTo(target);
    if (moved == Platform::kSuccess) {
        FlushLater(source);
        FlushLater(folder);
        return;
    }
    // A writer opened the file during its move: it came back, and goes back
    // to its folder as the claim ends, for a later run to take what the
    // writer appends.
    if (moved == Platform::kOplockBreakInProgress)
        return;
    // A claimed file is still held after a failed move; one by its path may
    // be gone.
    std::uint32_t attributes = 0;
    if (file.GetAttributes(&attributes) != Platform::kSuccess)
        return;  // gone after all
    EventMessage moveFailed =
        backup ? EventMessage::BackupMoveFailed : EventMessage::ErrorMoveFailed;
    ReportLogEventWithSystemError(moveFailed, FormatEventText(moveFailed, {path, folder}));
    // A name too long for ".err" gets a shortened one that still ends in it:
    // a file left under its own name would be loaded again by every run.
    if (file.MoveTo(Platform::SuffixedName(path, Platform::kErrorSuffix)) == Platform::kSuccess) {
        FlushLater(source);
        FlushLater(Platform::ParentPath(path, "\\/"));
        return;
    }
    EventMessage renameFailed =
        backup ? EventMessage::BackupRenameFailed : EventMessage::ErrorRenameFailed;
    ReportLogEventWithSystemError(renameFailed, FormatEventText(renameFailed, {path, path}));
}

void CLogCollect::FlushLater(const std::string& folder) {
    if (m_ledgerState == LedgerState::kPresent)
        m_foldersToFlush.insert(folder.empty() ? "." : folder);
}

void CLogCollect::FlushFolders() {
    for (const std::string& folder : m_foldersToFlush) m_platform.files.FlushFolder(folder);
    m_foldersToFlush.clear();
}
