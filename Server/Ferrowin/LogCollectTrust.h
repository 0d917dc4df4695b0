// What the collector checks before it trusts a settings file or a
// destination folder.
#pragma once
#include <string>

#include "Platform/Platform.h"
#include "Server/Ferrowin/EventReport.h"

// Whether a settings file may decide where files go: it, and every folder
// above it, must be changeable only by root or the importer's user (a
// missing file is judged by the nearest folder above it that exists, where
// it could be made). When not: a message on standard error, event 010119,
// and false.
bool SettingsFileTrusted(Platform::CPlatform& platform, CEventBinding& events,
                         const std::string& path);

// Whether `path` may be moved into `folder` (a backup or error folder): the
// folder is no symbolic link, and it and every level above it (or, when
// missing, above where it would be) are changeable only by root or the
// importer's user. When not: event 050605 naming both, and false.
bool DestinationFolderTrusted(Platform::CPlatform& platform, CEventBinding& events,
                              const std::string& path, const std::string& folder);

// The same check without an event: whether the folder may be made.
bool FolderTrusted(Platform::CPlatform& platform, const std::string& folder, std::string* reason);
