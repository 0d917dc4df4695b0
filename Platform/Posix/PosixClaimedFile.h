// The claimed file on Linux: what the claim (PosixClaim.cpp) hands out once
// a file is in its claim folder. Only Platform/Posix includes this file.
#pragma once
#include <memory>
#include <string>

#include "Platform/FileSystem.h"
#include "Platform/Posix/PosixClaimFolder.h"
#include "Platform/Posix/PosixIo.h"

namespace Platform::Posix {

// The claimed file `name` in `claim`, held open as `file` (with its read
// lease when `leased`), which goes back to the input folder `input` when
// the claim is given up.
std::unique_ptr<IClaimedFile> NewClaimedFile(CFd file, CFd input,
                                             std::shared_ptr<const ClaimFolder> claim,
                                             std::string name, bool leased);

}  // namespace Platform::Posix
