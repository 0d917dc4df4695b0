// The claim on Linux (see PosixClaim.h): one open, checks on what was
// opened, a lease that no writer holds, and the rename into the claim
// folder. The claim folders and the recovery are in PosixClaimFolder.cpp,
// the claimed file in PosixClaimedFile.cpp.
#include "Platform/Posix/PosixClaim.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "Platform/PathName.h"
#include "Platform/Posix/PosixClaimFolder.h"
#include "Platform/Posix/PosixClaimedFile.h"
#include "Platform/Posix/PosixIo.h"
#include "Platform/Posix/PosixStatus.h"

namespace Platform::Posix {

namespace {

// A lease's break notice is a signal (SIGIO) whose default action would end
// the process; the importer needs no notice: it asks whether the lease was
// broken (LeaseBroken) before it commits and before it gives the file up.
void IgnoreLeaseBreaks() {
    static const bool done = [] {
        struct sigaction current {};
        if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            signal(SIGIO, SIG_IGN);
        return true;
    }();
    (void)done;
}

// True when a file that no lease can be taken on (a network file system, or
// a file of another user's for an importer that is not root) was changed in
// the last two seconds, counted in whole seconds of its modification time:
// its writer may still be at work.
bool ModifiedInLastTwoWholeSeconds(const struct stat& st) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - st.st_mtim.tv_sec < 2;
}

// An agent that opens its file once per row (or per piece of a row) holds
// it open only for moments: between two opens the lease is granted. Its
// file is still being written when its last row has no row terminator yet
// and it changed in the last few seconds; it waits, as a file held open
// does. A file that ends without a line break and has rested is loaded as
// it is.
constexpr int kRowWaitSeconds = 5;

bool StillBeingWritten(int fd, const struct stat& st) {
    if (st.st_size == 0)
        return false;
    char last = '\n';
    if (pread(fd, &last, 1, st.st_size - 1) != 1 || last == '\n')
        return false;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - st.st_mtim.tv_sec < kRowWaitSeconds;
}

// A file that holds far fewer blocks than its size says: a hole that costs
// its sender no disk but every reader the whole size. No agent writes one;
// it is refused like a FIFO. Up to 1 MiB nothing is judged (a small file
// may lie in a few blocks or inline), and a file may be compressed by its
// file system up to 32 times before it is taken for a hole.
bool Sparse(const struct stat& st) {
    constexpr off_t kJudgedFrom = off_t(1) << 20;
    constexpr off_t kMaxCompression = 32;
    return st.st_size > kJudgedFrom &&
           static_cast<off_t>(st.st_blocks) * 512 < st.st_size / kMaxCompression;
}

}  // namespace

// The claim itself: one open, checks on what was opened, a lease that no
// writer holds, then the rename into the claim folder and a look that what
// arrived there is what was checked.
Status Claim(const std::string& path, std::unique_ptr<IClaimedFile>* claimed) {
    claimed->reset();
    std::string folder = ParentTowardRoot(path);
    std::string name = BaseName(path, "/");
    if (name.empty())
        return Fail(kFileNotFound);
    CFd input(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!input.Valid())
        return Fail(kPathNotFound);
    CFd file(openat(input.Get(), name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid())
        return errno == ELOOP ? Fail(kAccessDenied) : FailPath(path);
    struct stat st;
    if (fstat(file.Get(), &st) != 0)
        return FailErrno();
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || Sparse(st))
        return Fail(kAccessDenied);

    std::shared_ptr<const ClaimFolder> claim;
    if (Status s = SharedClaimFolder(input.Get(), folder, &claim))
        return s;
    // One of this name left by an ended run goes first.
    CFd left(openat(claim->fd.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    IgnoreLeaseBreaks();
    if (left.Valid()) {
        // It passes the checks of a fresh claim: a second link made before
        // the claim, or a writer that opened it then, is still there.
        struct stat ls;
        if (fstat(left.Get(), &ls) != 0 || !S_ISREG(ls.st_mode) || ls.st_nlink != 1 || Sparse(ls))
            return Fail(kAccessDenied);
        bool leased = fcntl(left.Get(), F_SETLEASE, F_RDLCK) == 0;
        if (!leased && (errno == EAGAIN || errno == EBUSY || ModifiedInLastTwoWholeSeconds(ls)))
            return Fail(kSharingViolation);
        if (StillBeingWritten(left.Get(), ls))
            return Fail(kSharingViolation);
        *claimed =
            NewClaimedFile(std::move(left), std::move(input), std::move(claim), name, leased);
        return kSuccess;
    }

    bool leased = fcntl(file.Get(), F_SETLEASE, F_RDLCK) == 0;
    if (!leased && (errno == EAGAIN || errno == EBUSY || ModifiedInLastTwoWholeSeconds(st)))
        return Fail(kSharingViolation);
    if (StillBeingWritten(file.Get(), st))
        return Fail(kSharingViolation);
    if (renameat2(input.Get(), name.c_str(), claim->fd.Get(), name.c_str(), RENAME_NOREPLACE) != 0)
        return FailPath(path);
    struct stat arrived, now;
    bool same = fstatat(claim->fd.Get(), name.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) == 0 &&
                arrived.st_dev == st.st_dev && arrived.st_ino == st.st_ino &&
                fstat(file.Get(), &now) == 0 && now.st_nlink == 1;
    // Not flushed: after a power loss the file is in one folder or the
    // other, and either is taken up by the next run.
    auto made = NewClaimedFile(std::move(file), std::move(input), std::move(claim), name, leased);
    if (!same)
        return Fail(kSharingViolation);  // swapped or linked meanwhile: given back
    *claimed = std::move(made);
    return kSuccess;
}

}  // namespace Platform::Posix
