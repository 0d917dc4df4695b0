// The claimed file on Linux (see PosixClaimedFile.h): its reads, its
// rewrite beside it, its moves out of the claim folder, and its way back to
// the input folder when the claim is given up.
#include "Platform/Posix/PosixClaimedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>

#include "Platform/Posix/PosixStatus.h"
#include "Platform/TemporaryName.h"

namespace Platform::Posix {

namespace {

// Copies the bytes of `in` from `start` up to `length` to the end of `out`,
// in the kernel where it can.
Status CopyBytes(int in, int out, std::uint64_t length, loff_t start = 0) {
    loff_t from = start;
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
        DropTail();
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

    std::string LoadPath() override {
        return m_claim->path + (m_tail ? TailName() : m_rewritten ? CopyName() : m_name);
    }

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

    // The rest of what is read (the rewrite when there is one) at
    // "<name>.TAIL", not flushed: a run killed meanwhile leaves it to the
    // next run's recovery, which removes it.
    Status LoadOnlyAfter(std::uint64_t offset) override {
        struct stat st;
        if (fstat(Current(), &st) != 0)
            return FailErrno();
        DropTail();
        const int dir = m_claim->fd.Get();
        CFd out(openat(dir, TailName().c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
        if (!out.Valid())
            return FailErrno();
        Status status =
            static_cast<std::uint64_t>(st.st_size) > offset
                ? CopyBytes(Current(), out.Get(), static_cast<std::uint64_t>(st.st_size),
                            static_cast<loff_t>(offset))
                : kSuccess;
        if (status == kSuccess && fchmod(out.Get(), OwnMode(st.st_mode)) != 0)
            status = FailErrno();
        if (status != kSuccess) {
            unlinkat(dir, TailName().c_str(), 0);
            return status;
        }
        m_tail = true;
        return kSuccess;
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

    void GiveBackWhenOpened() override { m_giveBack = true; }

    // A writer whose open waited on the lease writes into the file where it
    // now is. A file that gives itself back then comes back, to go back to
    // its folder; an earlier file at the target was exchanged out of the
    // way, not replaced, and goes back to its place.
    Status MoveTo(const std::string& target) override {
        if (!m_held)
            return Fail(kFileNotFound);
        struct stat st;
        const bool replaces = lstat(target.c_str(), &st) == 0;
        if (replaces && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)))
            return Fail(kAccessDenied);  // Windows replaces neither
        const int dir = m_claim->fd.Get();
        const std::string loaded = m_rewritten ? CopyName() : m_name;
        const bool exchanged =
            m_giveBack && replaces &&
            renameat2(dir, loaded.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
        if (!exchanged && renameat(dir, loaded.c_str(), AT_FDCWD, target.c_str()) != 0) {
            if (errno != EXDEV)
                return FailPath(target);
            return CopyTo(target);
        }
        const bool opened = m_giveBack && LeaseBroken();
        if (opened &&
            (exchanged ? renameat2(AT_FDCWD, target.c_str(), dir, loaded.c_str(), RENAME_EXCHANGE)
                       : renameat(AT_FDCWD, target.c_str(), dir, loaded.c_str())) == 0)
            return Fail(kOplockBreakInProgress);
        if (exchanged)
            unlinkat(dir, loaded.c_str(), 0);  // the earlier file, now replaced
        Moved(target, opened);
        return kSuccess;
    }

    Status Remove() override {
        struct stat st;
        if (fstat(Current(), &st) != 0)
            return FailErrno();
        if (!(st.st_mode & S_IWUSR))
            return Fail(kAccessDenied);
        if (m_giveBack && LeaseBroken())  // a writer has it open: it goes back instead
            return Fail(kOplockBreakInProgress);
        DropTail();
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
    std::string TailName() const { return TailCopyName(m_name); }
    void DropTail() {
        if (m_tail)
            unlinkat(m_claim->fd.Get(), TailName().c_str(), 0);
        m_tail = false;
    }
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
        Status status = prefix ? CopyBytes(from, out.Get(), prefix) : kSuccess;
        std::string piece;
        try {
            for (bool done = false; status == kSuccess && !done;) {
                status = produce(&piece, &done);
                if (status == kSuccess)
                    status = WriteAll(out.Get(), piece.data(), piece.size());
            }
        } catch (...) {  // a producer that gave up leaves no copy
            unlinkat(dir, copy.c_str(), 0);
            m_rewritten = false;
            m_file = CFd();
            throw;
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

    // The loaded file has left: the claimed file goes with it, unless a
    // writer opened it (`opened`) and the move could not be undone: then the
    // rewrite alone has left, and the claimed file, with what the writer
    // adds, goes back to its folder as the claim ends.
    void Moved(const std::string& target, bool opened = false) {
        DropTail();
        if (m_rewritten && opened) {
            m_rewritten = false;
            m_file = CFd();
            return;
        }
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
        // The copy is undone when a writer opened a file that gives itself
        // back.
        bool opened = false;
        file.removeSource = [&] {
            if (m_giveBack && LeaseBroken()) {
                opened = true;
                errno = EBUSY;
                return -1;
            }
            return unlinkat(m_claim->fd.Get(), loaded.c_str(), 0);
        };
        Status status = WriteNewFile(file, [&](int out) {
            Status read = Posix::ReadPieces(Current(), [&](const char* data, std::size_t size) {
                return WriteAll(out, data, size);
            });
            return read == kSuccess ? read : Fail(read);
        });
        if (opened)
            return Fail(kOplockBreakInProgress);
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
    bool m_giveBack = false;  // GiveBackWhenOpened
    bool m_tail = false;      // what is loaded is the copy of the rest at TailName()
    bool m_held = true;
    bool m_deferFlushes = false;
};

}  // namespace

std::unique_ptr<IClaimedFile> NewClaimedFile(CFd file, CFd input,
                                             std::shared_ptr<const ClaimFolder> claim,
                                             std::string name, bool leased) {
    return std::make_unique<CPosixClaimedFile>(std::move(file), std::move(input), std::move(claim),
                                               std::move(name), leased);
}

}  // namespace Platform::Posix
