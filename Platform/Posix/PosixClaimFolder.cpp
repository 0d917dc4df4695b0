// The claim folders on Linux (see PosixClaimFolder.h): where they are, each
// found once per process for its input folder, and the recovery of what an
// ended run left in one.
#include "Platform/Posix/PosixClaimFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/PathName.h"
#include "Platform/Posix/PosixClaim.h"
#include "Platform/Posix/PosixStatus.h"
#include "Platform/Posix/PosixTrust.h"
#include "Platform/TemporaryName.h"

namespace Platform::Posix {

namespace {

// Where claimed files wait: a folder of this user's, mode 0700, below the
// nearest folder above the input folder (on its file system) that nobody
// else can change, so that no part of the path that the database server
// opens can be swapped by the sender. One folder per input folder, named by
// its device and inode.
constexpr char kClaimFolder[] = ".ferrowin-claim";

// A folder of this user's with mode 0700 at `name` in `parent`, made when
// missing and `create` is set.
CFd PrivateFolderAt(int parent, const std::string& name, bool create) {
    if (create && mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return CFd();
    CFd fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0)
        return CFd();
    if (st.st_uid != geteuid()) {
        errno = EACCES;
        return CFd();
    }
    if ((st.st_mode & 07777) != 0700 && fchmod(fd.Get(), 0700) != 0)
        return CFd();
    return fd;
}

}  // namespace

// The claim folder of the input folder held by `inputFd`.
Status OpenClaimFolder(int inputFd, const std::string& folder, bool create, ClaimFolder* claim) {
    struct stat in;
    if (fstat(inputFd, &in) != 0)
        return FailErrno();
    // The folder that was opened, not what its path names now.
    char* real = realpath(("/proc/self/fd/" + std::to_string(inputFd)).c_str(), nullptr);
    if (!real) {
        // No /proc: the path it was opened by, when that still names it.
        struct stat named;
        real = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
        if (real &&
            (stat(real, &named) != 0 || named.st_dev != in.st_dev || named.st_ino != in.st_ino)) {
            free(real);
            real = nullptr;
        }
        if (!real)
            return Fail(kGenericFailure);
    }
    std::string resolved = real;
    free(real);
    std::string anchor;
    for (std::string p = ParentTowardRoot(resolved); resolved != "/"; p = ParentTowardRoot(p)) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || st.st_dev != in.st_dev)
            break;
        if (TrustedPath(p, nullptr) == kSuccess) {
            anchor = p;
            break;
        }
        if (p == "/")
            break;
    }
    // An input folder that is itself trusted, and the root of its file
    // system, holds its claim folder.
    if (anchor.empty() && TrustedPath(resolved, nullptr) == kSuccess)
        anchor = resolved;
    if (anchor.empty())
        return Fail(kGenericFailure);
    CFd top(open(anchor.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!top.Valid() || fstat(top.Get(), &st) != 0 || st.st_dev != in.st_dev)
        return Fail(kGenericFailure);
    CFd base = PrivateFolderAt(top.Get(), kClaimFolder, create);
    if (!base.Valid())
        return create ? Fail(kGenericFailure) : Fail(kPathNotFound);
    std::string name = std::to_string(in.st_dev) + "." + std::to_string(in.st_ino);
    claim->fd = PrivateFolderAt(base.Get(), name, create);
    if (!claim->fd.Valid())
        return create ? Fail(kGenericFailure) : Fail(kPathNotFound);
    claim->path = (anchor == "/" ? "" : anchor) + "/" + kClaimFolder + "/" + name + "/";
    return kSuccess;
}

// The claim folder of the input folder held by `inputFd`, found and checked
// once per process for each input folder (by its device and inode): it is
// this user's own, below a folder that only root or this user can change,
// so nobody else can swap it while the run lasts.
Status SharedClaimFolder(int inputFd, const std::string& folder,
                         std::shared_ptr<const ClaimFolder>* claim) {
    struct Known {
        dev_t dev;
        ino_t ino;
        std::shared_ptr<const ClaimFolder> folder;
    };
    static std::mutex lock;
    static std::vector<Known> known;
    struct stat in;
    if (fstat(inputFd, &in) != 0)
        return FailErrno();
    std::lock_guard<std::mutex> hold(lock);
    // A folder removed since (its input folder gone, and the inode used
    // again) is looked up afresh.
    auto alive = [](const ClaimFolder& folder) {
        struct stat held, named;
        return fstat(folder.fd.Get(), &held) == 0 && held.st_nlink > 0 &&
               lstat(folder.path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
               named.st_ino == held.st_ino;
    };
    for (auto k = known.begin(); k != known.end(); ++k)
        if (k->dev == in.st_dev && k->ino == in.st_ino) {
            if (alive(*k->folder)) {
                *claim = k->folder;
                return kSuccess;
            }
            known.erase(k);
            break;
        }
    auto made = std::make_shared<ClaimFolder>();
    if (Status s = OpenClaimFolder(inputFd, folder, true, made.get()))
        return s;
    known.push_back({in.st_dev, in.st_ino, made});
    *claim = std::move(made);
    return kSuccess;
}

// Files that an ended run left claimed go back to their input folder; a
// ".COPY" of an unfinished rewrite is removed (the claimed file beside it is
// whole, as the rename is the rewrite's last step), and so is a ".TAIL" (a
// copy of what was to be loaded of a file that stays beside it).
Status Recover(const std::string& folder) {
    CFd input(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!input.Valid())
        return Fail(kPathNotFound);
    ClaimFolder claim;
    if (Status s = OpenClaimFolder(input.Get(), folder, false, &claim))
        return s == kPathNotFound ? kSuccess : s;
    int listing = dup(claim.fd.Get());
    DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
    if (!dir) {
        if (listing >= 0)
            close(listing);
        return FailErrno();
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        if (ParseTemporaryName(name, nullptr) == TemporaryKind::TailCopy ||
            (name.size() > 5 && name.compare(name.size() - 5, 5, ".COPY") == 0)) {
            unlinkat(claim.fd.Get(), name.c_str(), 0);
            continue;
        }
        renameat2(claim.fd.Get(), name.c_str(), input.Get(), name.c_str(), RENAME_NOREPLACE);
    }
    fsync(claim.fd.Get());
    fsync(input.Get());
    return kSuccess;
}

}  // namespace Platform::Posix
