// The registry file (see PosixRegistry.h): the cache of its parsed hive and
// the rule that tells a changed file from an unchanged one.
#include "Platform/Posix/PosixRegistry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "Platform/PathName.h"
#include "Platform/Posix/PosixIdentity.h"
#include "Platform/Posix/PosixIo.h"
#include "Platform/Posix/PosixTrust.h"
#include "Platform/RegistryHive.h"

namespace Platform::Posix {

namespace {

// The registry file, parsed again only when it has changed: every key
// opened and every value read loads the hive, and a large file took seconds
// to parse for each log. The file is trusted or refused whenever it is
// parsed.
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
        // Non-blocking, so that a FIFO cannot hold the open forever.
        std::string path = Path();
        CFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat st;
        std::string text;
        if (path != m_parsedPath)
            m_parsed.reset();
        // A file that others can change is never read: it decides what runs.
        // The file parsed last was judged then, and is not judged again
        // while it stays the same: only root or this user can change it or
        // a folder above it, so the judgement holds for the run.
        bool opened = fd.Valid() && fstat(fd.Get(), &st) == 0;
        if (!(opened && Unchanged(st)) && CheckTrusted(nullptr) != kSuccess)
            return kAccessDenied;
        if (!opened || !S_ISREG(st.st_mode) ||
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
        std::string folder = ParentTowardRoot(path);
        return access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
    }
    Status CheckTrusted(std::string* reason) override { return CheckTrustedStore(Path(), reason); }

private:
    static std::string Path() {
        const char* env = std::getenv("KESTRAFOLD_REGISTRY");
        return env && *env ? env : "/etc/kestrafold/registry.reg";
    }

    bool Unchanged(const struct stat& st) const { return m_parsed && SameIdentity(st, m_seen); }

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
