// Files on Linux: listing, attributes, moves (a copy across file systems,
// a link moved as a link), whole reads and replacements, the trust check,
// and the claim (PosixClaim.h). Only Platform/Posix includes this file.
#pragma once
#include "Platform/FileSystem.h"

namespace Platform::Posix {

// The process's one file system.
IFileSystem& FileSystem();

}  // namespace Platform::Posix
