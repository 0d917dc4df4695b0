// The checks of trust around the import of a file: the settings that decide
// where it goes, and the folders it goes to.
#include "Server/Ferrowin/LogCollectTrust.h"

#include <iostream>
#include <vector>

#include "Platform/PathName.h"
#include "Server/Ferrowin/CollectCommon.h"
#include "Server/Ferrowin/EventReport.h"
#include "Server/Ferrowin/LogCollect.h"

namespace {

// The platform's separator, for the walk up from a path.
std::string Separator() {
    return std::string(1, Platform::PathSeparator());
}

// CheckTrusted on `path`, or, while it is missing, on the folders above it.
Platform::Status TrustedOrAbove(Platform::IFileSystem& files, std::string path,
                                std::string* reason) {
    for (;;) {
        Platform::Status status = files.CheckTrusted(path.empty() ? "." : path, reason);
        if (status != Platform::kFileNotFound && status != Platform::kPathNotFound)
            return status;
        std::string above = Platform::ParentTowardRoot(path, Separator());
        if (above.empty() || above == path)
            return Platform::kSuccess;  // nothing on the way exists for anyone to change
        path = above;
    }
}

}  // namespace

bool SettingsFileTrusted(Platform::CPlatform& platform, CEventBinding& events,
                         const std::string& path, CTrustMemo* memo) {
    // Only a check that passed trusts: a link loop, a name too long or any
    // other failure to judge the path refuses it as another user's file would.
    auto judge = [&](std::string* why) {
        Platform::Status status = TrustedOrAbove(platform.files, path, why);
        if (status != Platform::kSuccess && status != Platform::kAccessDenied)
            *why = path + ": cannot be checked (status " + std::to_string(status) + ")";
        return status;
    };
    std::string reason;
    Platform::Status status = memo ? memo->Judged("file " + path, &reason, judge) : judge(&reason);
    if (status == Platform::kSuccess)
        return true;
    std::cerr << "ferrowin: the settings file " << Printable(path)
              << " can be changed by other users, so nothing is imported (" << Printable(reason)
              << ")\n";
    events.ReportLogEvent(
        EventMessage::UntrustedSettings,
        FormatEventText(EventMessage::UntrustedSettings, {path}) + " (" + reason + ")");
    return false;
}

bool FolderTrusted(Platform::CPlatform& platform, const std::string& folder, std::string* reason,
                   CTrustMemo* memo) {
    if (memo)
        return memo->Judged("folder " + folder, reason, [&](std::string* why) {
            return FolderTrusted(platform, folder, why) ? Platform::kSuccess
                                                        : Platform::kAccessDenied;
        }) == Platform::kSuccess;
    std::string level = folder.empty() ? "." : folder;
    level = Platform::WithoutTrailingSeparators(level, Separator());
    std::uint32_t attributes = 0;
    if (platform.files.GetAttributes(level, &attributes) == Platform::kSuccess &&
        (attributes & Platform::kAttributeReparsePoint)) {
        *reason = level + ": a symbolic link";
        return false;
    }
    Platform::Status status = TrustedOrAbove(platform.files, level, reason);
    if (status != Platform::kSuccess && status != Platform::kAccessDenied)
        *reason = level + ": cannot be checked (status " + std::to_string(status) + ")";
    return status == Platform::kSuccess;
}

bool DestinationFolderTrusted(Platform::CPlatform& platform, CEventBinding& events,
                              const std::string& path, const std::string& folder,
                              CTrustMemo* memo) {
    std::string reason;
    if (FolderTrusted(platform, folder, &reason, memo))
        return true;
    events.ReportLogEvent(
        EventMessage::UntrustedFolder,
        FormatEventText(EventMessage::UntrustedFolder, {path, folder}) + " (" + reason + ")");
    return false;
}

bool CLogCollect::DestinationsTrusted(const std::string& path, const CRelocationFolders& folders) {
    std::vector<std::string> destinations;
    for (const std::string& folder : {folders.backup, folders.error})
        if (!folder.empty())
            destinations.push_back(WithSeparator(folder));
    if (!m_strErrorFolder.empty())
        destinations.push_back(m_strErrorFolder);
    for (const std::string& folder : destinations)
        if (!DestinationFolderTrusted(m_platform, m_events, path, folder, &m_trusted))
            return false;
    return true;
}
