// The claim on Linux (see PosixClaim.h): where claim folders are, the lease,
// the claimed file and its moves, and the recovery after an ended run.
#include "Platform/Posix/PosixClaim.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// A lease's break notice is a signal (SIGIO) whose default action would end
// the process; the importer needs no notice, since the writer that breaks
// the lease waits until the claim ends.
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

class CPosixClaimedFile : public IClaimedFile {
public:
    CPosixClaimedFile(CFd file, CFd input, ClaimFolder claim, std::string name)
        : m_file(std::move(file)),
          m_input(std::move(input)),
          m_claim(std::move(claim)),
          m_name(std::move(name)) {}

    // A file still held goes back to its input folder, unless a new one of
    // its name arrived meanwhile: then it waits here for the next claim.
    ~CPosixClaimedFile() override {
        if (!m_held)
            return;
        if (renameat2(m_claim.fd.Get(), m_name.c_str(), m_input.Get(), m_name.c_str(),
                      RENAME_NOREPLACE) == 0) {
            fsync(m_input.Get());
            fsync(m_claim.fd.Get());
        }
    }
    CPosixClaimedFile(const CPosixClaimedFile&) = delete;
    CPosixClaimedFile& operator=(const CPosixClaimedFile&) = delete;

    std::string LoadPath() override { return m_claim.path + m_name; }

    Status Read(std::string* content) override {
        Status status = ReadAll(m_file.Get(), content);
        return status == kSuccess ? status : Fail(status);
    }
    Status ReadPieces(const std::function<void(const char*, std::size_t)>& take) override {
        Status status = Posix::ReadPieces(m_file.Get(), [&](const char* data, std::size_t size) {
            take(data, size);
            return kSuccess;
        });
        return status == kSuccess ? status : Fail(status);
    }

    Status Rewrite(const std::string& content) override {
        struct stat st;
        if (fstat(m_file.Get(), &st) != 0)
            return FailErrno();
        NewFile file;
        file.folder = m_claim.fd.Get();
        file.temp = RewriteCopyName(m_name);
        file.target = m_name;
        file.mode = OwnMode(st.st_mode);
        return WriteNewFile(
            file, [&](int fd) { return WriteAll(fd, content.data(), content.size()); }, &m_file);
    }

    Status GetAttributes(std::uint32_t* attributes) override {
        struct stat st;
        if (fstat(m_file.Get(), &st) != 0)
            return FailErrno();
        *attributes = (st.st_mode & S_IWUSR) ? kAttributeNormal : kAttributeReadOnly;
        return kSuccess;
    }

    // The owner's write bit back, and no execute, setuid, setgid or sticky
    // bit left of what the sender gave the file.
    Status ClearReadOnly() override {
        struct stat st;
        if (fstat(m_file.Get(), &st) != 0)
            return FailErrno();
        if (fchmod(m_file.Get(), (st.st_mode & 0666) | S_IWUSR) != 0)
            return FailErrno();
        return kSuccess;
    }

    Status MoveTo(const std::string& target) override {
        if (!m_held)
            return Fail(kFileNotFound);
        struct stat st;
        if (lstat(target.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)))
            return Fail(kAccessDenied);  // Windows replaces neither
        if (renameat(m_claim.fd.Get(), m_name.c_str(), AT_FDCWD, target.c_str()) == 0) {
            Moved(target);
            return kSuccess;
        }
        if (errno != EXDEV)
            return FailPath(target);
        return CopyTo(target);
    }

    Status Remove() override {
        struct stat st;
        if (fstat(m_file.Get(), &st) != 0)
            return FailErrno();
        if (!(st.st_mode & S_IWUSR))
            return Fail(kAccessDenied);
        if (unlinkat(m_claim.fd.Get(), m_name.c_str(), 0) != 0)
            return FailErrno();
        fsync(m_claim.fd.Get());
        m_held = false;
        return kSuccess;
    }

private:
    void Moved(const std::string& target) {
        SyncFolder(target);
        fsync(m_claim.fd.Get());
        m_held = false;
    }

    // Across file systems: a new file of the importer's, from what is held.
    Status CopyTo(const std::string& target) {
        struct stat st;
        if (fstat(m_file.Get(), &st) != 0)
            return FailErrno();
        NewFile file;
        file.temp = MoveCopyName(target, static_cast<std::uint32_t>(getpid()));
        file.target = target;
        file.mode = OwnMode(st.st_mode);
        Status status = WriteNewFile(file, [&](int out) {
            Status read = Posix::ReadPieces(m_file.Get(), [&](const char* data, std::size_t size) {
                return WriteAll(out, data, size);
            });
            return read == kSuccess ? read : Fail(read);
        });
        if (status != kSuccess)
            return status;
        if (unlinkat(m_claim.fd.Get(), m_name.c_str(), 0) != 0) {
            status = FailErrno();
            unlink(target.c_str());
            return status;
        }
        Moved(target);
        return kSuccess;
    }

    CFd m_file;
    CFd m_input;
    ClaimFolder m_claim;
    std::string m_name;
    bool m_held = true;
};

}  // namespace

// The claim itself: one open, checks on what was opened, a lease that no
// writer holds, then the rename into the claim folder and a look that what
// arrived there is what was checked.
Status Claim(const std::string& path, std::unique_ptr<IClaimedFile>* claimed) {
    claimed->reset();
    std::string folder = ParentTowardRoot(path);
    std::string name = path.substr(path.rfind('/') + 1);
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
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        return Fail(kAccessDenied);

    ClaimFolder claim;
    if (Status s = OpenClaimFolder(input.Get(), true, &claim))
        return s;
    // One of this name left by an ended run goes first.
    CFd left(openat(claim.fd.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (left.Valid()) {
        struct stat ls;
        if (fstat(left.Get(), &ls) != 0 || !S_ISREG(ls.st_mode))
            return Fail(kAccessDenied);
        *claimed = std::make_unique<CPosixClaimedFile>(std::move(left), std::move(input),
                                                       std::move(claim), name);
        return kSuccess;
    }

    IgnoreLeaseBreaks();
    if (fcntl(file.Get(), F_SETLEASE, F_RDLCK) != 0 &&
        (errno == EAGAIN || errno == EBUSY || ModifiedInLastTwoWholeSeconds(st)))
        return Fail(kSharingViolation);
    if (renameat2(input.Get(), name.c_str(), claim.fd.Get(), name.c_str(), RENAME_NOREPLACE) != 0)
        return FailPath(path);
    struct stat arrived, now;
    bool same = fstatat(claim.fd.Get(), name.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) == 0 &&
                arrived.st_dev == st.st_dev && arrived.st_ino == st.st_ino &&
                fstat(file.Get(), &now) == 0 && now.st_nlink == 1;
    // Not flushed: after a power loss the file is in one folder or the
    // other, and either is taken up by the next run.
    auto made = std::make_unique<CPosixClaimedFile>(std::move(file), std::move(input),
                                                    std::move(claim), name);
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
