// The registry on Linux: a regedit file named by KESTRAFOLD_REGISTRY (or
// /etc/kestrafold/registry.reg), trusted or refused on every load and parsed
// again only when it has changed. Only Platform/Posix includes this file.
#pragma once
#include "Platform/Registry.h"

namespace Platform::Posix {

// The process's one registry.
IRegistry& Registry();

}  // namespace Platform::Posix
