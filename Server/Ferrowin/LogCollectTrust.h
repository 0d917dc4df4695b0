// What the collector checks before it trusts a settings file or a
// destination folder.
#pragma once
#include <map>
#include <string>
#include <utility>

#include "Platform/Platform.h"
#include "Server/Ferrowin/EventReport.h"

// The judgements of trust made in one run, by path. Only the importer's user
// or root can make a path that was judged trusted untrusted (nobody else can
// change it or any folder above it), so a judgement holds for the run; a
// path that a changed setting names is judged when it is first met.
class CTrustMemo {
public:
    // The status and reason of `key` judged before, or `judge`'s now.
    template <typename Judge>
    Platform::Status Judged(const std::string& key, std::string* reason, Judge judge) {
        auto found = m_verdicts.find(key);
        if (found == m_verdicts.end()) {
            std::string why;
            Platform::Status status = judge(&why);
            found = m_verdicts.emplace(key, std::make_pair(status, why)).first;
        }
        *reason = found->second.second;
        return found->second.first;
    }

private:
    std::map<std::string, std::pair<Platform::Status, std::string>> m_verdicts;
};

// Each check below judges a path once per `memo` when one is given.

// Whether a settings file may decide where files go: it, and every folder
// above it, must be changeable only by root or the importer's user (a
// missing file is judged by the nearest folder above it that exists, where
// it could be made). When not: a message on standard error, event 010119,
// and false.
bool SettingsFileTrusted(Platform::CPlatform& platform, CEventBinding& events,
                         const std::string& path, CTrustMemo* memo = nullptr);

// Whether `path` may be moved into `folder` (a backup or error folder): the
// folder is no symbolic link, and it and every level above it (or, when
// missing, above where it would be) are changeable only by root or the
// importer's user. When not: event 050605 naming both, and false.
bool DestinationFolderTrusted(Platform::CPlatform& platform, CEventBinding& events,
                              const std::string& path, const std::string& folder,
                              CTrustMemo* memo = nullptr);

// The same check without an event: whether the folder may be made.
bool FolderTrusted(Platform::CPlatform& platform, const std::string& folder, std::string* reason,
                   CTrustMemo* memo = nullptr);
