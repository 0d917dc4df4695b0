// What a killed run leaves beside the files, removed by the next run before
// it lists the input folder.
#include <algorithm>
#include <set>
#include <vector>

#include "Brennick/Helpers.h"
#include "Platform/TemporaryName.h"
#include "Server/Ferrowin/CollectCommon.h"
#include "Server/Ferrowin/EventReport.h"
#include "Server/Ferrowin/LogCollect.h"

void CLogCollect::RemoveLeftoverFiles(const std::string& folder) {
    std::vector<std::string> folders = {WithSeparator(folder)};
    for (const std::string& f : RelocationFolders()) folders.push_back(f);
    if (!m_strErrorFolder.empty())
        folders.push_back(WithSeparator(m_strErrorFolder));
    std::set<std::string> done;
    for (const std::string& f : folders)
        if (done.insert(f).second)
            RemoveLeftoversIn(f);
}

// Only what this program makes is removed: a move copy whose process is no
// longer running (a running one may be another importer's move in progress),
// and a rewrite or tail copy beside the log it was made from. Neither ever
// holds the only version of a log (the log is replaced by renaming the
// rewrite over it; a tail is a copy of part of it); one whose log is missing
// did not come from this program and stays.
void CLogCollect::RemoveLeftoversIn(const std::string& folder) {
    Platform::IFileSystem& files = m_platform.files;
    std::vector<Platform::FileEntry> entries;
    if (files.ListFiles(folder, "*.csv.*", false, &entries) != Platform::kSuccess ||
        entries.empty())
        return;
    // The logs are listed only when there is a rewrite copy to match: the
    // backup folder may hold every file ever loaded.
    std::set<std::string> rewriteCopies;
    std::vector<Platform::FileEntry> logs;
    if (std::any_of(entries.begin(), entries.end(),
                    [](const Platform::FileEntry& e) {
                        Platform::TemporaryKind kind =
                            Platform::ParseTemporaryName(e.name, nullptr);
                        return kind == Platform::TemporaryKind::RewriteCopy ||
                               kind == Platform::TemporaryKind::TailCopy;
                    }) &&
        files.ListFiles(folder, "*.csv", false, &logs) == Platform::kSuccess)
        for (const Platform::FileEntry& log : logs) {
            rewriteCopies.insert(Platform::RewriteCopyName(log.name));
            rewriteCopies.insert(Platform::TailCopyName(log.name));
        }
    for (const Platform::FileEntry& entry : entries) {
        std::uint32_t pid = 0;
        Platform::TemporaryKind kind = Platform::ParseTemporaryName(entry.name, &pid);
        bool leftover = kind == Platform::TemporaryKind::MoveCopy
                            ? !m_platform.system.IsProcessAlive(pid)
                            : (kind == Platform::TemporaryKind::RewriteCopy ||
                               kind == Platform::TemporaryKind::TailCopy) &&
                                  rewriteCopies.count(entry.name) != 0;
        if (!leftover)
            continue;
        std::string path = folder + entry.name;
        if (entry.attributes & Platform::kAttributeReadOnly)
            files.SetAttributes(path, entry.attributes & ~Platform::kAttributeReadOnly);
        files.RemoveFile(path);
    }
}
