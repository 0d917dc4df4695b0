// The registry file (see PosixRegistry.h): the cache of its parsed hive and
// the rule that tells a changed file from an unchanged one.
#include "Platform/Posix/PosixRegistry.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "Platform/Posix/PosixIo.h"
#include "Platform/Posix/PosixTrust.h"
#include "Platform/RegistryHive.h"

namespace Platform::Posix {

namespace {

// The registry file, parsed again only when it has changed: every key
// opened and every value read loads the hive, and a large file took seconds
// to parse for each log. The file is trusted or refused on every load.
class CRegistryFile : public IHiveBacking {
public:
    Status Load(CRegistryStore* store) override {
        std::shared_ptr<const CRegistryStore> shared;
        if (Status s = LoadShared(&shared))
            return s;
        *store = *shared;
        return kSuccess;
    }
    Status LoadShared(std::shared_ptr<const CRegistryStore>* store) override {
        // A file that others can change is never read: it decides what runs.
        if (CheckTrusted(nullptr) != kSuccess)
            return kAccessDenied;
        // Non-blocking, so that a FIFO cannot hold the open forever.
        std::string path = Path();
        CFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat st;
        std::string text;
        if (path != m_parsedPath)
            m_parsed.reset();
        if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            (!Unchanged(st) && ReadAll(fd.Get(), &text) != kSuccess)) {
            m_parsed.reset();
            *store = std::make_shared<const CRegistryStore>();
            return kSuccess;
        }
        if (!Unchanged(st)) {
            m_parsed = std::make_shared<const CRegistryStore>(CRegistryStore::Parse(text, nullptr));
            m_parsedPath = path;
            m_seen = st;
            // A change within the file system's timestamp step would keep
            // the same identity: a file changed that recently is read again
            // next time.
            if (ChangedInLastTwoSeconds(st))
                m_seen.st_ino = 0;
        }
        *store = m_parsed;
        return kSuccess;
    }
    Status Save(const CRegistryStore& store) override {
        m_parsed.reset();
        return WriteWholeFile(Path(), store.Serialize());
    }
    bool Writable() override {
        std::string path = Path();
        if (access(path.c_str(), F_OK) == 0)
            return access(path.c_str(), W_OK) == 0;
        std::string folder = path.substr(0, path.rfind('/') + 1);
        return access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
    }
    Status CheckTrusted(std::string* reason) override { return CheckTrustedStore(Path(), reason); }

private:
    static std::string Path() {
        const char* env = std::getenv("KESTRAFOLD_REGISTRY");
        return env && *env ? env : "/etc/kestrafold/registry.reg";
    }

    // The same file (device and inode), the same size, and neither its
    // content nor its inode changed since it was parsed (the change time
    // catches a rewrite that put the old modification time back).
    bool Unchanged(const struct stat& st) const {
        return m_parsed && st.st_dev == m_seen.st_dev && st.st_ino == m_seen.st_ino &&
               st.st_size == m_seen.st_size && SameTime(st.st_mtim, m_seen.st_mtim) &&
               SameTime(st.st_ctim, m_seen.st_ctim);
    }
    static bool SameTime(const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }
    // Content or inode changed (the later of the modification and change
    // times, to the nanosecond) in the last two seconds, the coarsest
    // timestamp step of the usual file systems, or in the future.
    static bool ChangedInLastTwoSeconds(const struct stat& st) {
        auto nanoseconds = [](const timespec& t) {
            return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
        };
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        long long changed = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
        return nanoseconds(now) - changed < 2000000000LL;
    }

    std::shared_ptr<const CRegistryStore> m_parsed;
    std::string m_parsedPath;
    struct stat m_seen = {};
};

class CPosixRegistry : public CHiveRegistry {
public:
    CPosixRegistry() : CHiveRegistry(m_file) {}

private:
    CRegistryFile m_file;
};

}  // namespace

IRegistry& Registry() {
    static CPosixRegistry registry;
    return registry;
}

}  // namespace Platform::Posix
