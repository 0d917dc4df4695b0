// The trust checks, which ask whether anybody but this process's user and
// root can change a file or a folder on the way to it. Only Platform/Posix
// includes this file.
#pragma once
#include <sys/stat.h>

#include <string>

#include "Platform/Status.h"

namespace Platform::Posix {

// Why one file or folder on a trusted path could be changed by someone who
// is neither this process's user nor root, or null when it cannot. `leaf`:
// the path itself rather than a folder above it.
const char* Untrusted(const struct stat& st, bool leaf);

// Checks `path` and every folder above it, both as written and as resolved.
// Success: 0. Changeable by another user: 5, with *reason (when not null)
// naming what and why. Missing: 2 or 3. Leaves the last error alone.
Status TrustedPath(const std::string& path, std::string* reason);

// The same for a store that is created when missing (the registry file): a
// missing file is judged by its folder, where it would be created.
Status CheckTrustedStore(const std::string& path, std::string* reason);

}  // namespace Platform::Posix
