// The recording, fault-injecting wrapper (see FaultPlatform.h). Each call
// records itself, then consults the injected faults, then goes below.
#include "Platform/Fake/FaultPlatform.h"

#include <thread>
#include <utility>

#include "Platform/PlatformWrapper.h"

namespace Platform {

// The state shared by all wrappers of one CFaultPlatform: the faults the test injected and the
// text of each recorded call, in order. Each wrapper holds a reference to it, so a fault added at
// any time applies to the next matching call through any concern.
struct CFaultPlatform::Log {
    struct Fault {
        FakeCall call;
        std::string path;
        Status status;  // 0: the call is only slowed down, by `delay`
        // How often the fault still applies. A positive count drops by one per match, and the
        // fault is skipped once the count reaches 0. A negative count never runs out.
        int times;
        // Used only when status is kSuccess.
        std::chrono::milliseconds delay{0};
    };
    std::vector<Fault> faults;
    std::vector<std::string> calls;

    // Records `entry`; then the status of a fault left for `call` on `path`
    // (counted down, and stored as the last error through `system` when
    // that is given), or 0 to go below.
    Status Check(const std::string& entry, FakeCall call, const std::string& path,
                 ISystem* system) {
        // The entry is recorded before the faults are consulted, so a call that fails still
        // appears in Calls().
        calls.push_back(entry);
        for (Fault& f : faults) {
            // An empty fault path matches every path of that call.
            if (f.call != call || (!f.path.empty() && f.path != path) || f.times == 0)
                continue;
            if (f.times > 0)
                --f.times;
            // A slow-down sleeps and lets the scan go on. Several delays for the same call
            // therefore add up, and a later failing fault still applies after them.
            if (f.status == kSuccess) {
                std::this_thread::sleep_for(f.delay);
                continue;
            }
            // The status becomes the last error only when a system is given; the registry wrapper
            // passes null.
            if (system)
                system->StoreLastError(f.status);
            // The first failing fault in registration order wins, and later faults for the same
            // call are not counted down.
            return f.status;
        }
        return kSuccess;
    }
};

namespace {

using Log = CFaultPlatform::Log;

// The registry's calls set no last error.
class CFaultRegistry : public CRegistryWrapper {
public:
    // Registry faults match on the sub key or the value name, not on a full path, and these calls
    // set no last error.
    CFaultRegistry(IRegistry& target, Log& log) : CRegistryWrapper(target), m_log(log) {}
    Status OpenKey(RegKey parent, const std::string& subKey, std::uint32_t access,
                   RegKey* key) override {
        if (Status s = m_log.Check("OpenKey " + subKey, FakeCall::OpenKey, subKey, nullptr))
            return s;
        return m_target.OpenKey(parent, subKey, access, key);
    }
    Status CreateKey(RegKey parent, const std::string& subKey, std::uint32_t access, RegKey* key,
                     std::uint32_t* disposition) override {
        if (Status s = m_log.Check("CreateKey " + subKey, FakeCall::CreateKey, subKey, nullptr))
            return s;
        return m_target.CreateKey(parent, subKey, access, key, disposition);
    }
    Status CloseKey(RegKey key) override {
        // CloseKey is recorded only; no fault can fail it.
        m_log.calls.push_back("CloseKey");
        return m_target.CloseKey(key);
    }
    Status QueryValue(RegKey key, const std::string& valueName, std::uint32_t* type, void* data,
                      std::uint32_t* size) override {
        if (Status s =
                m_log.Check("QueryValue " + valueName, FakeCall::QueryValue, valueName, nullptr))
            return s;
        return m_target.QueryValue(key, valueName, type, data, size);
    }
    Status SetValue(RegKey key, const std::string& valueName, std::uint32_t type, const void* data,
                    std::uint32_t size) override {
        if (Status s = m_log.Check("SetValue " + valueName, FakeCall::SetValue, valueName, nullptr))
            return s;
        return m_target.SetValue(key, valueName, type, data, size);
    }
    // A test makes the store untrusted with FailCall(CheckTrusted, "registry").
    Status CheckTrusted(std::string* reason) override {
        // The fault path is the fixed word "registry", and the reason text marks the failure as
        // injected.
        if (Status s =
                m_log.Check("CheckTrusted registry", FakeCall::CheckTrusted, "registry", nullptr)) {
            if (reason)
                *reason = "registry: injected";
            return s;
        }
        return m_target.CheckTrusted(reason);
    }

private:
    Log& m_log;
};

class CFaultProfile : public CProfileWrapper {
public:
    CFaultProfile(IProfile& target, ISystem& system, Log& log)
        : CProfileWrapper(target), m_system(system), m_log(log) {}
    // GetString is recorded only; profile reads cannot be failed.
    std::uint32_t GetString(const char* section, const char* key, const char* defaultValue,
                            char* buffer, std::uint32_t size, const std::string& path) override {
        m_log.calls.push_back("GetString " + path);
        return m_target.GetString(section, key, defaultValue, buffer, size, path);
    }
    bool WriteString(const char* section, const char* key, const char* value,
                     const std::string& path) override {
        // Any injected status makes WriteString return false, with the status left as the system's
        // last error.
        if (m_log.Check("WriteString " + path, FakeCall::WriteString, path, &m_system))
            return false;
        return m_target.WriteString(section, key, value, path);
    }

private:
    ISystem& m_system;
    Log& m_log;
};

// Records and fails a claimed file's steps as the path calls they stand for.
class CFaultClaimedFile : public IClaimedFile {
public:
    // The claimed file keeps the path it was claimed by, so its faults match that path.
    CFaultClaimedFile(std::unique_ptr<IClaimedFile> target, std::string path, ISystem& system,
                      Log& log)
        : m_target(std::move(target)), m_path(std::move(path)), m_system(system), m_log(log) {}

    // LoadPath, LeaseBroken and GiveBackWhenOpened go straight to the target, without a record.
    std::string LoadPath() override { return m_target->LoadPath(); }
    // Read and ReadPieces are both checked as ReadWhole. One FailCall(ReadWhole, path) therefore
    // fails the path call and both reads of a file claimed at that path.
    Status Read(std::string* content) override {
        if (Status s = Injected("ReadWhole ", FakeCall::ReadWhole))
            return s;
        return m_target->Read(content);
    }
    Status ReadPieces(const std::function<void(const char*, std::size_t)>& take) override {
        if (Status s = Injected("ReadWhole ", FakeCall::ReadWhole))
            return s;
        return m_target->ReadPieces(take);
    }
    Status Rewrite(const std::string& content) override {
        if (Status s = Injected("ReplaceContent ", FakeCall::ReplaceContent))
            return s;
        return m_target->Rewrite(content);
    }
    Status GetAttributes(std::uint32_t* attributes) override {
        if (Status s = Injected("GetAttributes ", FakeCall::GetAttributes))
            return s;
        return m_target->GetAttributes(attributes);
    }
    Status ClearReadOnly() override {
        if (Status s = Injected("SetAttributes ", FakeCall::SetAttributes))
            return s;
        return m_target->ClearReadOnly();
    }
    bool LeaseBroken() override { return m_target->LeaseBroken(); }
    void GiveBackWhenOpened() override { m_target->GiveBackWhenOpened(); }
    // Checked as ReplaceContent, so the same fault fails both Rewrite and this call.
    Status LoadOnlyAfter(std::uint64_t offset) override {
        if (Status s = Injected("ReplaceContent ", FakeCall::ReplaceContent))
            return s;
        return m_target->LoadOnlyAfter(offset);
    }
    // Records both ends of the move but matches the fault on the claimed path, as Relocate matches
    // on its source.
    Status MoveTo(const std::string& target) override {
        if (Status s = m_log.Check("Relocate " + m_path + " -> " + target, FakeCall::Relocate,
                                   m_path, &m_system))
            return s;
        return m_target->MoveTo(target);
    }
    Status Remove() override {
        if (Status s = Injected("RemoveFile ", FakeCall::RemoveFile))
            return s;
        return m_target->Remove();
    }

private:
    // The entry takes the form of the path call, e.g. "ReadWhole /in/a.csv".
    Status Injected(const char* name, FakeCall call) {
        return m_log.Check(name + m_path, call, m_path, &m_system);
    }

    std::unique_ptr<IClaimedFile> m_target;
    std::string m_path;
    ISystem& m_system;
    Log& m_log;
};

class CFaultFileSystem : public CFileSystemWrapper {
public:
    CFaultFileSystem(IFileSystem& target, ISystem& system, Log& log)
        : CFileSystemWrapper(target), m_system(system), m_log(log) {}

    Status ListFiles(const std::string& folder, const std::string& pattern, bool includeFolders,
                     std::vector<FileEntry>* entries) override {
        // Cleared first, so that a failed listing leaves no entries from before.
        entries->clear();
        if (Status s = Injected("ListFiles ", FakeCall::ListFiles, folder))
            return s;
        return m_target.ListFiles(folder, pattern, includeFolders, entries);
    }
    Status GetAttributes(const std::string& path, std::uint32_t* attributes) override {
        if (Status s = Injected("GetAttributes ", FakeCall::GetAttributes, path))
            return s;
        return m_target.GetAttributes(path, attributes);
    }
    Status SetAttributes(const std::string& path, std::uint32_t attributes) override {
        if (Status s = Injected("SetAttributes ", FakeCall::SetAttributes, path))
            return s;
        return m_target.SetAttributes(path, attributes);
    }
    Status Relocate(const std::string& from, const std::string& to, bool replaceExisting) override {
        // Records both ends but matches faults on the source path only.
        if (Status s =
                m_log.Check("Relocate " + from + " -> " + to, FakeCall::Relocate, from, &m_system))
            return s;
        return m_target.Relocate(from, to, replaceExisting);
    }
    Status RemoveFile(const std::string& path) override {
        if (Status s = Injected("RemoveFile ", FakeCall::RemoveFile, path))
            return s;
        return m_target.RemoveFile(path);
    }
    Status CreateFolder(const std::string& path) override {
        if (Status s = Injected("CreateFolder ", FakeCall::CreateFolder, path))
            return s;
        return m_target.CreateFolder(path);
    }
    bool Exists(const std::string& path) override {
        // Exists is recorded only; it returns a bool, and no fault can change it.
        m_log.calls.push_back("Exists " + path);
        return m_target.Exists(path);
    }
    Status ReadWhole(const std::string& path, std::string* content) override {
        if (Status s = Injected("ReadWhole ", FakeCall::ReadWhole, path))
            return s;
        return m_target.ReadWhole(path, content);
    }
    Status ReplaceContent(const std::string& path, const std::string& content,
                          const std::string& temporaryPath, bool readableByAll) override {
        if (Status s = Injected("ReplaceContent ", FakeCall::ReplaceContent, path))
            return s;
        return m_target.ReplaceContent(path, content, temporaryPath, readableByAll);
    }
    Status CheckTrusted(const std::string& path, std::string* reason) override {
        if (Status s = Injected("CheckTrusted ", FakeCall::CheckTrusted, path)) {
            if (reason)
                *reason = path + ": injected";
            return s;
        }
        return m_target.CheckTrusted(path, reason);
    }
    Status ClaimFile(const std::string& path, std::unique_ptr<IClaimedFile>* claimed) override {
        // The output is reset first, so any failure leaves it null. An injected fault stops before
        // the target is asked, so no claim is taken; a failure from the target is returned as it
        // is.
        claimed->reset();
        if (Status s = Injected("ClaimFile ", FakeCall::ClaimFile, path))
            return s;
        std::unique_ptr<IClaimedFile> held;
        if (Status s = m_target.ClaimFile(path, &held))
            return s;
        *claimed = std::make_unique<CFaultClaimedFile>(std::move(held), path, m_system, m_log);
        // The wrapper now holds the target's claim, so later steps on it are recorded and can be
        // failed.
        return kSuccess;
    }
    Status RecoverClaims(const std::string& folder) override {
        // RecoverClaims is recorded only; no fault can fail it.
        m_log.calls.push_back("RecoverClaims " + folder);
        return m_target.RecoverClaims(folder);
    }

private:
    Status Injected(const char* name, FakeCall call, const std::string& path) {
        return m_log.Check(name + path, call, path, &m_system);
    }

    ISystem& m_system;
    Log& m_log;
};

class CFaultInstanceLock : public CInstanceLockWrapper {
public:
    CFaultInstanceLock(IInstanceLock& target, ISystem& system, Log& log)
        : CInstanceLockWrapper(target), m_system(system), m_log(log) {}
    Status Acquire(const std::string& name, std::unique_ptr<IHeldLock>* held) override {
        // Reset first, so that an injected failure hands back no lock.
        held->reset();
        if (Status s = m_log.Check("Acquire " + name, FakeCall::Acquire, name, &m_system))
            return s;
        return m_target.Acquire(name, held);
    }

private:
    ISystem& m_system;
    Log& m_log;
};

class CFaultDynamicLibrary : public CDynamicLibraryWrapper {
public:
    CFaultDynamicLibrary(IDynamicLibrary& target, ISystem& system, Log& log)
        : CDynamicLibraryWrapper(target), m_system(system), m_log(log) {}
    // The handle is cleared before the check, so an injected failure hands back null.
    Status Load(const std::string& path, LibraryHandle* handle) override {
        *handle = nullptr;
        if (Status s = m_log.Check("Load " + path, FakeCall::Load, path, &m_system))
            return s;
        return m_target.Load(path, handle);
    }
    LibrarySymbol FindSymbol(LibraryHandle handle, const std::string& name) override {
        // FindSymbol and Free are recorded only; no fault can fail them.
        m_log.calls.push_back("FindSymbol " + name);
        return m_target.FindSymbol(handle, name);
    }
    Status Free(LibraryHandle handle) override {
        m_log.calls.push_back("Free");
        return m_target.Free(handle);
    }

private:
    ISystem& m_system;
    Log& m_log;
};

// Only the apartment calls are recorded, so that a test can check the
// entry's order of start and stop.
class CFaultSystem : public CSystemWrapper {
public:
    CFaultSystem(ISystem& target, Log& log) : CSystemWrapper(target), m_log(log) {}
    void InitializeCom() override {
        m_log.calls.push_back("InitializeCom");
        m_target.InitializeCom();
    }
    void UninitializeCom() override {
        m_log.calls.push_back("UninitializeCom");
        m_target.UninitializeCom();
    }

private:
    Log& m_log;
};

}  // namespace

// One wrapper for each concern of the target platform, each over the target's own piece and the
// shared Log. All but the registry and system wrappers also take the target's system, so their
// injected failures set its last error.
struct CFaultPlatform::Concerns {
    Concerns(const CPlatform& target, Log& log)
        : registry(target.registry, log),
          profile(target.profile, target.system, log),
          files(target.files, target.system, log),
          locks(target.locks, target.system, log),
          libraries(target.libraries, target.system, log),
          system(target.system, log) {}
    CFaultRegistry registry;
    CFaultProfile profile;
    CFaultFileSystem files;
    CFaultInstanceLock locks;
    CFaultDynamicLibrary libraries;
    CFaultSystem system;
};

// Log, Concerns and the CPlatform each live on the heap, so the references that the wrappers and
// the handed-out platform keep to them stay valid while the CFaultPlatform lives.
CFaultPlatform::CFaultPlatform(const CPlatform& target)
    : m_log(std::make_unique<Log>()),
      m_concerns(std::make_unique<Concerns>(target, *m_log)),
      m_platform(std::make_unique<CPlatform>(
          CPlatform{m_concerns->registry, m_concerns->profile, m_concerns->files, m_concerns->locks,
                    m_concerns->libraries, m_concerns->system})) {}

CFaultPlatform::~CFaultPlatform() = default;

// Faults are appended, so an earlier fault for the same call and path is consulted first.
void CFaultPlatform::FailCall(FakeCall call, const std::string& path, Status status, int times) {
    m_log->faults.push_back(Log::Fault{call, path, status, times});
}

void CFaultPlatform::SlowCall(FakeCall call, const std::string& path,
                              std::chrono::milliseconds delay, int times) {
    // The kSuccess status marks this fault as a delay only; it never makes the call fail.
    m_log->faults.push_back(Log::Fault{call, path, kSuccess, times, delay});
}

// The live record, which keeps growing as calls go on.
const std::vector<std::string>& CFaultPlatform::Calls() const {
    return m_log->calls;
}

}  // namespace Platform
