// When a file read before may be taken as read: the rule of the caches of
// parsed files (the registry file, the INI files). Only Platform/Posix
// includes this file.
#pragma once
#include <sys/stat.h>
#include <time.h>

namespace Platform::Posix {

// The same file (device and inode), the same size, and neither its content
// nor its inode changed since `seen` (the change time catches a rewrite that
// put the old modification time back).
inline bool SameIdentity(const struct stat& now, const struct stat& seen) {
    auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return now.st_dev == seen.st_dev && now.st_ino == seen.st_ino && now.st_size == seen.st_size &&
           same(now.st_mtim, seen.st_mtim) && same(now.st_ctim, seen.st_ctim);
}

// Content or inode changed (the later of the modification and change times,
// to the nanosecond) in the last two seconds, the coarsest timestamp step of
// the usual file systems, or in the future: a change within that step could
// keep the same identity, so such a file is read again next time.
inline bool ChangedInLastTwoSeconds(const struct stat& st) {
    auto nanoseconds = [](const timespec& t) {
        return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    };
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long changed = nanoseconds(st.st_mtim) > nanoseconds(st.st_ctim) ? nanoseconds(st.st_mtim)
                                                                          : nanoseconds(st.st_ctim);
    return nanoseconds(now) - changed < 2000000000LL;
}

}  // namespace Platform::Posix
