// The descriptor owner, the read and write loops and the one writer of new
// files (see PosixIo.h).
#include "Platform/Posix/PosixIo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Platform/PathName.h"
#include "Platform/Posix/PosixStatus.h"

namespace Platform::Posix {

// Sets the member to -1 before calling close, so a second call, or the destructor after it, closes
// nothing and returns true, even when the first close failed.
bool CFd::Close() {
    if (m_fd < 0)
        return true;
    return close(std::exchange(m_fd, -1)) == 0;
}

// Reads with pread at an explicit offset from 0, so it starts at the file's beginning whatever the
// descriptor's position, and leaves that position unmoved. A zero-byte read is the end. An
// interrupted read is retried at the same offset, and each piece is at most the 64 KiB stack
// buffer.
Status ReadPieces(int fd, const PieceSink& take) {
    char buffer[1 << 16];
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n == 0)
            return kSuccess;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return TranslateErrno(errno);
        }
        if (Status s = take(buffer, static_cast<std::size_t>(n)))
            return s;
        at += n;
    }
}

// Collects into a local string, so `*content` changes only when the whole read succeeds.
Status ReadAll(int fd, std::string* content) {
    std::string text;
    Status status = ReadPieces(fd, [&](const char* data, std::size_t size) {
        text.append(data, size);
        return kSuccess;
    });
    if (status == kSuccess)
        *content = std::move(text);
    return status;
}

// With `followLinks` false a link fails with ELOOP, reported as access denied rather than the
// table's kInvalidName. PathStatus tells a missing file from a missing folder. A FIFO, device or
// directory that opens is refused by the S_ISREG check.
Status ReadContent(const std::string& path, std::string* content, bool followLinks) {
    // Non-blocking, so that a FIFO cannot hold the open forever.
    CFd fd(open(path.c_str(),
                O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW)));
    if (!fd.Valid())
        return errno == ELOOP && !followLinks ? kAccessDenied : PathStatus(path, errno);
    struct stat st;
    if (fstat(fd.Get(), &st) != 0)
        return TranslateErrno(errno);
    if (!S_ISREG(st.st_mode))
        return kAccessDenied;
    return ReadAll(fd.Get(), content);
}

Status WriteAll(int fd, const char* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno != EINTR)
            return FailErrno();
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    return kSuccess;
}

// For example, 0644 gives 0600 and 0444 gives 0400.
mode_t OwnMode(mode_t original) {
    return (original & S_IWUSR) ? 0600 : 0400;
}

// An empty parent (a bare name) means the current folder. A failed open or fsync is ignored.
void SyncFolder(const std::string& path) {
    std::string parent = ParentTowardRoot(path);
    CFd dir(open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid())
        fsync(dir.Get());
}

// The order matters: content, mode and fsync all come before the rename, so `target` never names
// unflushed data. Path-based calls go through FailPath to tell a missing file from a missing
// folder; names relative to a folder descriptor use plain errno.
Status WriteNewFile(const NewFile& file, const std::function<Status(int fd)>& fill, CFd* kept) {
    const bool byPath = file.folder == AT_FDCWD;
    const char* temp = file.temp.c_str();
    // Never write through a link, or into a file, left at the temporary name.
    unlinkat(file.folder, temp, 0);
    CFd out(openat(file.folder, temp,
                   (kept ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.Valid())
        return byPath ? FailPath(file.temp) : FailErrno();
    Status status = fill(out.Get());
    // Read and write bits only: no execute, setuid, setgid or sticky bit.
    if (status == kSuccess && fchmod(out.Get(), file.mode & 0666) != 0)
        status = FailErrno();
    if (status == kSuccess && fsync(out.Get()) != 0)
        status = FailErrno();
    // Only checked when the descriptor is not handed over, since close can report a delayed write
    // error.
    if (!kept && !out.Close() && status == kSuccess)
        status = FailErrno();
    // With RENAME_NOREPLACE an existing target fails with EEXIST, which maps to kAlreadyExists.
    if (status == kSuccess && renameat2(file.folder, temp, file.folder, file.target.c_str(),
                                        file.replace ? 0 : RENAME_NOREPLACE) != 0)
        status = byPath ? FailPath(file.target) : FailErrno();
    // Every failure after the open lands here, so the temporary is removed whether filling,
    // flushing or renaming failed.
    if (status != kSuccess) {
        unlinkat(file.folder, temp, 0);
        return status;
    }
    if (byPath)
        SyncFolder(file.target);
    else
        fsync(file.folder);
    if (kept)
        *kept = std::move(out);
    return kSuccess;
}

// lstat keeps a link from being followed: a link counts as not existing, so it gets `newMode`
// alone. A directory, or a file without its owner write bit, is refused before anything is
// written.
Status ReplaceWhole(const std::string& path, const std::string& text, const std::string& temp,
                    mode_t newMode) {
    struct stat st;
    bool existed = lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
    if (existed && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)))
        return Fail(kAccessDenied);
    NewFile file;
    file.temp = temp;
    file.target = path;
    // For example, st_mode 0100755 with newMode 0600 gives 0100755, which WriteNewFile masks with
    // 0666 to 0644.
    file.mode = existed ? st.st_mode | newMode : newMode;
    return WriteNewFile(file, [&](int fd) { return WriteAll(fd, text.data(), text.size()); });
}

// For example, "/etc/a.ini" in process 4242 goes through "/etc/a.ini.tmp4242", so two processes
// writing one path use different temporaries.
Status WriteWholeFile(const std::string& path, const std::string& text) {
    return ReplaceWhole(path, text, path + ".tmp" + std::to_string(getpid()));
}

}  // namespace Platform::Posix
