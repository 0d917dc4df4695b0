// The claim folders on Linux: where claimed files wait, found and checked
// once per input folder. Shared by the claim (PosixClaim.cpp), the claimed
// file (PosixClaimedFile.cpp) and the recovery (PosixClaimFolder.cpp). Only
// Platform/Posix includes this file.
#pragma once
#include <memory>
#include <string>

#include "Platform/FileSystem.h"
#include "Platform/Posix/PosixIo.h"

namespace Platform::Posix {

// A claim folder, held open, and its path.
struct ClaimFolder {
    CFd fd;
    std::string path;  // with its closing '/'
};

// The claim folder of the input folder held by `inputFd`, made when missing
// and `create` is set.
// `folder`: the path by which the input folder was opened, used only where
// /proc is not mounted (a chroot), and only when it still names that folder.
Status OpenClaimFolder(int inputFd, const std::string& folder, bool create, ClaimFolder* claim);

// The claim folder of the input folder held by `inputFd`, found and checked
// once per process for each input folder (by its device and inode): it is
// this user's own, below a folder that only root or this user can change,
// so nobody else can swap it while the run lasts.
Status SharedClaimFolder(int inputFd, const std::string& folder,
                         std::shared_ptr<const ClaimFolder>* claim);

}  // namespace Platform::Posix
