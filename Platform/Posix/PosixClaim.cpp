// The claim on Linux (see PosixClaim.h): where claim folders are, the lease,
// the claimed file and its moves, and the recovery after an ended run.
#include "Platform/Posix/PosixClaim.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/PathName.h"
#include "Platform/Posix/PosixIo.h"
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

struct ClaimFolder {
    CFd fd;
    std::string path;  // with its closing '/'
};

// The claim folder of the input folder held by `inputFd`.
Status OpenClaimFolder(int inputFd, bool create, ClaimFolder* claim) {
    struct stat in;
    if (fstat(inputFd, &in) != 0)
        return FailErrno();
    // The folder that was opened, not what its path names now.
    char* real = realpath(("/proc/self/fd/" + std::to_string(inputFd)).c_str(), nullptr);
    if (!real)
        return FailErrno();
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
Status SharedClaimFolder(int inputFd, std::shared_ptr<const ClaimFolder>* claim) {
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
    if (Status s = OpenClaimFolder(inputFd, true, made.get()))
        return s;
    known.push_back({in.st_dev, in.st_ino, made});
    *claim = std::move(made);
    return kSuccess;
}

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

// Copies the first `length` bytes of `in` to the end of `out`, in the kernel
// where it can.
Status CopyFirstBytes(int in, int out, std::uint64_t length) {
    loff_t from = 0;
    while (static_cast<std::uint64_t>(from) < length) {
        ssize_t n =
            copy_file_range(in, &from, out, nullptr,
                            static_cast<std::size_t>(length - static_cast<std::uint64_t>(from)), 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return Fail(kReadFault);
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return FailErrno();
        char buffer[1 << 16];  // no copy in the kernel here
        while (static_cast<std::uint64_t>(from) < length) {
            std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(sizeof buffer, length - static_cast<std::uint64_t>(from)));
            ssize_t r = pread(in, buffer, want, from);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return r == 0 ? Fail(kReadFault) : FailErrno();
            if (Status s = WriteAll(out, buffer, static_cast<std::size_t>(r)))
                return s;
            from += r;
        }
    }
    return kSuccess;
}

// A claimed file. `m_leased` is the file as it was claimed, held open with
// its read lease until the claim ends; `m_file` is what is read and loaded:
// the same file, or its rewrite. A rewrite is written beside the claimed
// file as "<name>.COPY" and loaded from there, and the claimed file stays
// as it was until the move: a writer whose open waited on the lease opens
// the claimed file, which then is what goes back to the input folder when
// the claim is given up. A run killed meanwhile leaves the ".COPY", which
// the next run's recovery removes (the rewrite is made again).
class CPosixClaimedFile : public IClaimedFile {
public:
    CPosixClaimedFile(CFd file, CFd input, std::shared_ptr<const ClaimFolder> claim,
                      std::string name, bool leased)
        : m_leased(std::move(file)),
          m_input(std::move(input)),
          m_claim(std::move(claim)),
          m_name(std::move(name)),
          m_leaseTaken(leased) {}

    // A file still held goes back to its input folder, unless a new one of
    // its name arrived meanwhile: then it waits here for the next claim.
    // A rewrite goes back in place of the claimed file, unless a writer
    // opened that one meanwhile: then the claimed file itself goes back (the
    // writer's rows are in it) and the rewrite is dropped, to be made again.
    ~CPosixClaimedFile() override {
        if (!m_held)
            return;
        if (m_rewritten) {
            const int dir = m_claim->fd.Get();
            if (LeaseBroken() || renameat(dir, CopyName().c_str(), dir, m_name.c_str()) != 0)
                unlinkat(dir, CopyName().c_str(), 0);
        }
        if (renameat2(m_claim->fd.Get(), m_name.c_str(), m_input.Get(), m_name.c_str(),
                      RENAME_NOREPLACE) == 0) {
            fsync(m_input.Get());
            fsync(m_claim->fd.Get());
        }
    }
    CPosixClaimedFile(const CPosixClaimedFile&) = delete;
    CPosixClaimedFile& operator=(const CPosixClaimedFile&) = delete;

    std::string LoadPath() override { return m_claim->path + (m_rewritten ? CopyName() : m_name); }

    Status Read(std::string* content) override {
        Status status = ReadAll(Current(), content);
        return status == kSuccess ? status : Fail(status);
    }
    Status ReadPieces(const std::function<void(const char*, std::size_t)>& take) override {
        Status status = Posix::ReadPieces(Current(), [&](const char* data, std::size_t size) {
            take(data, size);
            return kSuccess;
        });
        return status == kSuccess ? status : Fail(status);
    }

    Status Rewrite(const std::string& content) override {
        std::size_t at = 0;
        return WriteCopy([&](std::string* piece, bool* done) {
            piece->assign(content, at, content.size() - at);
            at = content.size();
            *done = true;
            return kSuccess;
        });
    }

    // One read of the file in pieces of 1 MiB, one write of the new file,
    // one flush. The new file is begun at the first piece that the filter
    // changes: up to there the output equals the input, so its first bytes
    // are copied from the file in the kernel, and a file that needs no
    // change is only read.
    Status RewriteThrough(IContentFilter& filter, std::uint64_t* size) override {
        constexpr std::size_t kPiece = 1 << 20;
        std::unique_ptr<char[]> buffer(new char[kPiece]);
        const int in = Current();
        off_t at = 0;
        std::uint64_t unchanged = 0;  // output so far, equal to the input's first bytes
        bool begun = false;
        // The pieces of output up to the first change are only counted.
        auto next = [&](std::string* piece, bool* done) -> Status {
            for (;;) {
                ssize_t n = pread(in, buffer.get(), kPiece, at);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return FailErrno();
                piece->clear();
                if (n == 0) {
                    filter.Finish(piece);
                    *done = true;
                } else {
                    filter.Take(buffer.get(), static_cast<std::size_t>(n), piece);
                    at += n;
                }
                if (begun || filter.Changed())
                    return kSuccess;
                unchanged += piece->size();
                if (*done)
                    return kSuccess;
            }
        };
        // The first pieces, before anything is written.
        std::string first;
        bool done = false;
        Status status = next(&first, &done);
        if (size)
            *size = static_cast<std::uint64_t>(at);
        if (status != kSuccess || !filter.Changed())
            return status;  // nothing changed: the file stays as it is
        begun = true;
        bool firstGiven = false;
        status = WriteCopy(
            [&](std::string* piece, bool* last) {
                if (!firstGiven) {
                    firstGiven = true;
                    piece->swap(first);
                    *last = done;
                    return kSuccess;
                }
                Status s = next(piece, last);
                if (size)
                    *size = static_cast<std::uint64_t>(at);
                return s;
            },
            unchanged);
        return status;
    }

    // Whether a writer has opened the claimed file since the claim (its open
    // waits on the lease and breaks it), or the kernel took the lease away
    // after the lease-break time.
    bool LeaseBroken() override {
        if (!m_leaseTaken || !m_held)
            return false;
        return fcntl(m_leased.Get(), F_GETLEASE) != F_RDLCK;
    }

    Status GetAttributes(std::uint32_t* attributes) override {
        struct stat st;
        if (fstat(Current(), &st) != 0)
            return FailErrno();
        *attributes = (st.st_mode & S_IWUSR) ? kAttributeNormal : kAttributeReadOnly;
        return kSuccess;
    }

    // The owner's write bit back, and no execute, setuid, setgid or sticky
    // bit left of what the sender gave the file.
    Status ClearReadOnly() override {
        struct stat st;
        if (fstat(Current(), &st) != 0)
            return FailErrno();
        if (fchmod(Current(), (st.st_mode & 0666) | S_IWUSR) != 0)
            return FailErrno();
        return kSuccess;
    }

    Status MoveTo(const std::string& target) override {
        if (!m_held)
            return Fail(kFileNotFound);
        struct stat st;
        if (lstat(target.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)))
            return Fail(kAccessDenied);  // Windows replaces neither
        const std::string loaded = m_rewritten ? CopyName() : m_name;
        if (renameat(m_claim->fd.Get(), loaded.c_str(), AT_FDCWD, target.c_str()) == 0) {
            Moved(target);
            return kSuccess;
        }
        if (errno != EXDEV)
            return FailPath(target);
        return CopyTo(target);
    }

    Status Remove() override {
        struct stat st;
        if (fstat(Current(), &st) != 0)
            return FailErrno();
        if (!(st.st_mode & S_IWUSR))
            return Fail(kAccessDenied);
        if (m_rewritten && unlinkat(m_claim->fd.Get(), CopyName().c_str(), 0) != 0)
            return FailErrno();
        m_rewritten = false;
        if (unlinkat(m_claim->fd.Get(), m_name.c_str(), 0) != 0)
            return FailErrno();
        if (!m_deferFlushes)
            fsync(m_claim->fd.Get());
        m_held = false;
        return kSuccess;
    }

    void DeferFolderFlushes() override { m_deferFlushes = true; }

private:
    std::string CopyName() const { return RewriteCopyName(m_name); }
    // What is read and loaded: the rewrite when there is one.
    int Current() const { return m_rewritten ? m_file.Get() : m_leased.Get(); }

    // Writes the rewrite at "<name>.COPY" (anything of that name removed
    // first, never written through): the first `prefix` bytes of the current
    // content, then what `produce` gives until it says it is done; mode as
    // the claimed file's own bits, flushed once. No rename: the ".COPY" is
    // loaded as it is, and the claimed file stays beside it.
    Status WriteCopy(const std::function<Status(std::string*, bool*)>& produce,
                     std::uint64_t prefix = 0) {
        struct stat st;
        if (fstat(m_leased.Get(), &st) != 0)
            return FailErrno();
        const int dir = m_claim->fd.Get();
        const std::string copy = CopyName();
        const int from = Current();
        unlinkat(dir, copy.c_str(), 0);
        CFd out(
            openat(dir, copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.Valid())
            return FailErrno();
        Status status = prefix ? CopyFirstBytes(from, out.Get(), prefix) : kSuccess;
        std::string piece;
        for (bool done = false; status == kSuccess && !done;) {
            status = produce(&piece, &done);
            if (status == kSuccess)
                status = WriteAll(out.Get(), piece.data(), piece.size());
        }
        if (status == kSuccess && fchmod(out.Get(), OwnMode(st.st_mode)) != 0)
            status = FailErrno();
        if (status == kSuccess && fsync(out.Get()) != 0)
            status = FailErrno();
        if (status != kSuccess) {
            unlinkat(dir, copy.c_str(), 0);
            if (m_rewritten) {  // the earlier rewrite is gone with it
                m_rewritten = false;
                m_file = CFd();
            }
            return status;
        }
        m_file = std::move(out);
        m_rewritten = true;
        return kSuccess;
    }

    // The loaded file has left: the claimed file goes with it.
    void Moved(const std::string& target) {
        if (m_rewritten)
            unlinkat(m_claim->fd.Get(), m_name.c_str(), 0);
        if (!m_deferFlushes) {
            SyncFolder(target);
            fsync(m_claim->fd.Get());
        }
        m_held = false;
    }

    // Across file systems: a new file of the importer's, from what is held.
    Status CopyTo(const std::string& target) {
        struct stat st;
        if (fstat(Current(), &st) != 0)
            return FailErrno();
        const std::string loaded = m_rewritten ? CopyName() : m_name;
        NewFile file;
        file.temp = MoveCopyName(target, static_cast<std::uint32_t>(getpid()));
        file.target = target;
        file.mode = OwnMode(st.st_mode);
        file.removeSource = [&] { return unlinkat(m_claim->fd.Get(), loaded.c_str(), 0); };
        Status status = WriteNewFile(file, [&](int out) {
            Status read = Posix::ReadPieces(Current(), [&](const char* data, std::size_t size) {
                return WriteAll(out, data, size);
            });
            return read == kSuccess ? read : Fail(read);
        });
        if (status != kSuccess)
            return status;
        Moved(target);
        return kSuccess;
    }

    CFd m_leased;  // the claimed file, with its lease
    CFd m_file;    // its rewrite, when m_rewritten
    CFd m_input;
    std::shared_ptr<const ClaimFolder> m_claim;
    std::string m_name;
    bool m_leaseTaken = false;
    bool m_rewritten = false;
    bool m_held = true;
    bool m_deferFlushes = false;
};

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
    if (Status s = SharedClaimFolder(input.Get(), &claim))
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
        *claimed = std::make_unique<CPosixClaimedFile>(std::move(left), std::move(input),
                                                       std::move(claim), name, leased);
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
    auto made = std::make_unique<CPosixClaimedFile>(std::move(file), std::move(input),
                                                    std::move(claim), name, leased);
    if (!same)
        return Fail(kSharingViolation);  // swapped or linked meanwhile: given back
    *claimed = std::move(made);
    return kSuccess;
}

// Files that an ended run left claimed go back to their input folder; a
// ".COPY" of an unfinished rewrite is removed (the claimed file beside it is
// whole, as the rename is the rewrite's last step).
Status Recover(const std::string& folder) {
    CFd input(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!input.Valid())
        return Fail(kPathNotFound);
    ClaimFolder claim;
    if (Status s = OpenClaimFolder(input.Get(), false, &claim))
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
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".COPY") == 0) {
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
