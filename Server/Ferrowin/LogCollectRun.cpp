// The collector's life and its run over one directory.
#include <vector>

#include "Brennick/Helpers.h"
#include "Server/Ferrowin/CollectCommon.h"
#include "Server/Ferrowin/EventReport.h"
#include "Server/Ferrowin/LogCollect.h"

namespace {

// The detail of the import-failure event of a path that is too long.
constexpr char kPathTooLong[] = " (the path is longer than the system allows)";

}  // namespace

CLogCollect::CLogCollect(Platform::CPlatform& platform, CEventBinding& events)
    : m_platform(platform), m_events(events) {
    for (const LogKindDef& kind : kLogKinds)
        m_strLogFileKey[static_cast<std::size_t>(kind.index)] = LowerAscii(kind.prefix);
}

CLogCollect::~CLogCollect() {
    FlushFolders();
    Close();
}

void CLogCollect::Run(const char* directory) {
    if (!directory)
        return;
    try {
        if (!Initialize())
            return;
        m_summary.SetConnected();

        std::string folder = directory;
        if (folder.empty())
            folder = GetModuleDirectory(m_platform.system);
        else
            folder = WithSeparator(folder);

        // Files that an ended run had claimed are listed again.
        m_platform.files.RecoverClaims(folder.empty() ? "." : folder);
        RemoveLeftoverFiles(folder);
        // A listing that fails yields nothing, as an empty one does.
        std::vector<Platform::FileEntry> entries;
        m_platform.files.ListFiles(folder, "*.csv", true, &entries);
        if (!entries.empty()) {
            BeginDataRunning();
            bool anyImported = false;
            for (const Platform::FileEntry& entry : entries) {
                if (entry.attributes & Platform::kAttributeDirectory)
                    continue;
                std::string path = folder + entry.name;
                m_summary.BeginFile();
                if (!LeaveOverlongPath(path) && ImportLogFile(path.c_str()))
                    anyImported = true;
                m_summary.EndFile();
            }
            // The moves of the run, made durable together.
            FlushFolders();
            if (anyImported)
                RunUpdateProcedure();
        }
        if (m_bDataRunning)
            EndDataRunning();
        Close();
    } catch (...) {
        FlushFolders();
        // The run ends here; the entry goes on to its own teardown.
    }
}

bool CLogCollect::LeaveOverlongPath(const std::string& path) {
    if (path.size() <= Platform::MaxPathLength() || !IsLogKind(GetLogKind(path.c_str())))
        return false;
    ReportLogEvent(EventMessage::ImportFailed,
                   FormatEventText(EventMessage::ImportFailed, {path}) + kPathTooLong);
    return true;
}
