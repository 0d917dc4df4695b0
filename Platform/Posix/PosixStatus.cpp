// The errno table, the status of a failed path call and the thread's last
// error (see PosixStatus.h).
#include "Platform/Posix/PosixStatus.h"

#include <sys/stat.h>

#include <cerrno>

#include "Platform/PathName.h"

namespace Platform::Posix {

namespace {

// Per thread, so one thread's failure never overwrites another's last error.
thread_local Status t_lastError = kSuccess;

struct ErrnoStatus {
    int error;
    Status status;
};
// One table both ways: errno to status, and status back to errno for the text.
const ErrnoStatus kErrnoTable[] = {
    {0, kSuccess},
    {ENOENT, kFileNotFound},
    {ENOTDIR, kPathNotFound},
    {EACCES, kAccessDenied},
    {EPERM, kAccessDenied},
    {EROFS, kAccessDenied},
    {EBADF, kInvalidHandle},
    {ENOMEM, kNotEnoughMemory},
    {EXDEV, kNotSameDevice},
    {EIO, kReadFault},
    {EBUSY, kSharingViolation},
    {EEXIST, kAlreadyExists},
    {EINVAL, kInvalidParameter},
    {ENOSPC, kDiskFull},
    {ENAMETOOLONG, kInvalidName},
    {ENOTEMPTY, kDirNotEmpty},
    {ENOEXEC, kBadExeFormat},
    {EISDIR, kAccessDenied},
    {ELOOP, kInvalidName},
    {EWOULDBLOCK, kAlreadyExists},
};

}  // namespace

// The first matching entry wins. An errno not in the table, for example EAGAIN where it differs
// from EWOULDBLOCK, gives kGenericFailure.
Status TranslateErrno(int error) {
    for (const ErrnoStatus& e : kErrnoTable)
        if (e.error == error)
            return e.status;
    return kGenericFailure;
}

// The first entry with the status wins: kAccessDenied gives back EACCES, kAlreadyExists gives
// EEXIST, and kInvalidName gives ENAMETOOLONG. A status not in the table returns false and leaves
// `*error` untouched.
bool ErrnoOf(Status status, int* error) {
    for (const ErrnoStatus& e : kErrnoTable) {
        if (e.status == status) {
            *error = e.error;
            return true;
        }
    }
    return false;
}

// For example, ENOENT on "/a/b.txt" with /a a folder gives kFileNotFound. With /a missing or not a
// folder it gives kPathNotFound, and ENOTDIR always does. A bare name checks ".".
Status PathStatus(const std::string& path, int error) {
    if (error != ENOENT && error != ENOTDIR)
        return TranslateErrno(error);
    std::string parent = ParentTowardRoot(path);
    struct stat st;
    bool folder = stat(parent.empty() ? "." : parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return error == ENOENT && folder ? kFileNotFound : kPathNotFound;
}

Status LastError() {
    return t_lastError;
}

void StoreLastError(Status status) {
    t_lastError = status;
}

// Records the status and returns it, so a caller can write `return Fail(x)`.
Status Fail(Status status) {
    t_lastError = status;
    return status;
}

// Reads errno at the call, so it must come before any other call that could change errno.
Status FailErrno() {
    return Fail(TranslateErrno(errno));
}

Status FailPath(const std::string& path) {
    return Fail(PathStatus(path, errno));
}

}  // namespace Platform::Posix
