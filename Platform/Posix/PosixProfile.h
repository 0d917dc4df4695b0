// Profiles (INI files) on Linux, read whole and replaced whole. Only
// Platform/Posix includes this file.
#pragma once
#include "Platform/Profile.h"

namespace Platform::Posix {

// The process's one profile reader and writer.
IProfile& Profile();

}  // namespace Platform::Posix
