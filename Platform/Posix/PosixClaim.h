// The claim on Linux: a file taken from its input folder into a private
// folder of this user's under a read lease, so that nobody can change or
// swap it while it is loaded, and the recovery of what an ended run left
// claimed. Only Platform/Posix includes this file.
#pragma once
#include <memory>
#include <string>

#include "Platform/FileSystem.h"

namespace Platform::Posix {

// IFileSystem::ClaimFile.
Status Claim(const std::string& path, std::unique_ptr<IClaimedFile>* claimed);

// IFileSystem::RecoverClaims.
Status Recover(const std::string& folder);

}  // namespace Platform::Posix
