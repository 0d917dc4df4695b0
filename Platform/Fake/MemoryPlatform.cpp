// The in-memory store (see MemoryPlatform.h): its registry, profiles, locks,
// libraries and system; its files are in MemoryFileSystem.cpp.
#include "Platform/Fake/MemoryPlatform.h"

#include "Platform/Fake/MemoryState.h"
#include "Platform/ProfileText.h"

namespace Platform {

using State = CMemoryPlatform::State;
using Memory::Key;
using Memory::Separator;

namespace {

// Load copies the store's hive out and Save copies it back, so changes reach the store's hive only
// through Save; Writable reports what SetRegistryWritable last set.
class CMemoryHive : public IHiveBacking {
public:
    explicit CMemoryHive(State& state) : m_state(state) {}
    Status Load(CRegistryStore* store) override {
        *store = m_state.hive;
        return kSuccess;
    }
    Status Save(const CRegistryStore& store) override {
        m_state.hive = store;
        return kSuccess;
    }
    bool Writable() override { return m_state.registryWritable; }

private:
    State& m_state;
};

// The hive's semantics over the store's hive, whose store is always trusted.
class CMemoryRegistry : public CHiveRegistry {
public:
    // The base is handed m_hive, the member that backs it, by reference.
    explicit CMemoryRegistry(State& state) : CHiveRegistry(m_hive), m_hive(state) {}

private:
    CMemoryHive m_hive;
};

class CMemoryProfile : public IProfile {
public:
    explicit CMemoryProfile(State& state) : m_state(state) {}
    std::uint32_t GetString(const char* section, const char* key, const char* defaultValue,
                            char* buffer, std::uint32_t size, const std::string& path) override {
        // Looks the path up as given, not through Key; a missing path or a folder passes a null
        // text to ProfileGetString.
        auto it = m_state.nodes.find(path);
        const std::string* text =
            it != m_state.nodes.end() && !it->second.folder ? &it->second.content : nullptr;
        return ProfileGetString(text, section, key, defaultValue, buffer, size);
    }
    bool WriteString(const char* section, const char* key, const char* value,
                     const std::string& path) override {
        // Reads the current text, edits it in memory and writes it back whole with PutFile, which
        // creates missing folders and resets the attributes to 0; when ProfileWriteString refuses,
        // the file is left untouched.
        std::string text = m_state.HasFile(path) ? m_state.FileContent(path) : "";
        if (!ProfileWriteString(text, section, key, value))
            return false;
        m_state.PutFile(path, text, 0);
        return true;
    }

private:
    State& m_state;
};

class CMemoryHeldLock : public IHeldLock {
public:
    CMemoryHeldLock(State& state, std::string name) : m_state(state), m_name(std::move(name)) {}
    // Destroying the held lock frees its name, so a later Acquire of that name can succeed.
    ~CMemoryHeldLock() override { m_state.locks.erase(m_name); }

private:
    State& m_state;
    std::string m_name;
};

class CMemoryInstanceLock : public IInstanceLock {
public:
    explicit CMemoryInstanceLock(State& state) : m_state(state) {}
    Status Acquire(const std::string& name, std::unique_ptr<IHeldLock>* held) override {
        held->reset();
        // The set refuses a name already present, whether taken by an earlier Acquire or by
        // HoldLock, and that gives kAlreadyExists.
        if (!m_state.locks.insert(name).second)
            return m_state.Fail(kAlreadyExists);
        *held = std::make_unique<CMemoryHeldLock>(m_state, name);
        return kSuccess;
    }

private:
    State& m_state;
};

class CMemoryDynamicLibrary : public IDynamicLibrary {
public:
    explicit CMemoryDynamicLibrary(State& state) : m_state(state) {}
    // Each Load raises the library's count and hands out the map entry itself as the handle; Free
    // lowers the count, and IsLoaded reports a count above zero. Example: two Loads and one Free
    // leave loads at 1, so IsLoaded stays true.
    Status Load(const std::string& path, LibraryHandle* handle) override {
        *handle = nullptr;
        auto it = m_state.libraries.find(path);
        if (it == m_state.libraries.end())
            return m_state.Fail(kModNotFound);
        ++it->second.loads;
        *handle = &it->second;
        return kSuccess;
    }
    LibrarySymbol FindSymbol(LibraryHandle handle, const std::string& name) override {
        auto* library = static_cast<State::Library*>(handle);
        // With a null handle no lookup is made, and the check below fails on the handle before the
        // iterator is used.
        auto it = library ? library->exports.find(name) : decltype(library->exports.end()){};
        if (!library || it == library->exports.end()) {
            m_state.Fail(kProcNotFound);
            return nullptr;
        }
        return it->second;
    }
    Status Free(LibraryHandle handle) override {
        auto* library = static_cast<State::Library*>(handle);
        // A null handle, or a library freed as often as it was loaded, gives kInvalidHandle, so
        // loads never drops below zero.
        if (!library || library->loads == 0)
            return m_state.Fail(kInvalidHandle);
        --library->loads;
        return kSuccess;
    }

private:
    State& m_state;
};

class CMemorySystem : public ISystem {
public:
    explicit CMemorySystem(State& state) : m_state(state) {}
    std::string ModuleFileName() override { return m_state.moduleFileName; }
    std::string ErrorText(Status code) override {
        // A nonzero code gives a text ending in a newline; success gives an empty string.
        return code == kSuccess ? "" : "fake error " + std::to_string(code) + "\n";
    }
    Status LastError() override { return m_state.lastError; }
    void StoreLastError(Status code) override { m_state.lastError = code; }
    // Replaces every "%NAME%" token of each set variable, in the map's name order; names that were
    // never set stay as written. Example: with TEMP set to "/tmp", "%TEMP%/x" becomes "/tmp/x".
    std::string ExpandEnvironment(const std::string& text) override {
        std::string out = text;
        for (const auto& [name, value] : m_state.environment) {
            std::string token = "%" + name + "%";
            for (size_t at; (at = out.find(token)) != std::string::npos;)
                out.replace(at, token.size(), value);
        }
        return out;
    }
    LocalTime Now() override { return m_state.time; }
    std::uint32_t CurrentProcessId() override { return m_state.processId; }
    bool IsProcessAlive(std::uint32_t pid) override {
        // Pid 0 is never alive and the store's own pid always is; any other pid is alive only
        // after SetProcessAlive(pid, true).
        return pid != 0 && (pid == m_state.processId || m_state.liveProcesses.count(pid));
    }
    void InitializeCom() override {}
    void UninitializeCom() override {}

private:
    State& m_state;
};

}  // namespace

// Creates the missing parent folders first, then stores the file under its key, replacing any node
// already there, a folder included.
void State::PutFile(const std::string& path, const std::string& content, std::uint32_t attributes) {
    PutFolder(ParentPath(path, Separator()));
    nodes[Key(path)] = Node{false, content, attributes};
}

// Climbs up until an empty key or an existing node, which stops the climb even when it is a file.
// Example: PutFolder("/a/b/c") with only "/a" present adds "/a/b", then "/a/b/c".
void State::PutFolder(const std::string& path) {
    std::string folder = Key(path);
    if (folder.empty() || nodes.count(folder))
        return;
    PutFolder(ParentPath(folder, Separator()));
    nodes[folder] = Node{true, "", 0};
}

bool State::HasFile(const std::string& path) const {
    auto it = nodes.find(Key(path));
    return it != nodes.end() && !it->second.folder;
}

// A missing path and a folder both give an empty string, just as an empty file does; HasFile tells
// these cases apart.
std::string State::FileContent(const std::string& path) const {
    auto it = nodes.find(Key(path));
    return it == nodes.end() ? "" : it->second.content;
}

// Holds one object for each concern, all over the same State; the CPlatform keeps references into
// it, so it must live as long as the platform.
struct CMemoryPlatform::Concerns {
    explicit Concerns(State& state)
        : registry(state),
          profile(state),
          files(Memory::MakeFileSystem(state)),
          locks(state),
          libraries(state),
          system(state) {}
    CMemoryRegistry registry;
    CMemoryProfile profile;
    std::unique_ptr<IFileSystem> files;
    CMemoryInstanceLock locks;
    CMemoryDynamicLibrary libraries;
    CMemorySystem system;
};

// The members are built in their declaration order: the state, then the concerns over it, then the
// platform over the concerns, so each reference names an object that already exists.
CMemoryPlatform::CMemoryPlatform()
    : m_state(std::make_unique<State>()),
      m_concerns(std::make_unique<Concerns>(*m_state)),
      m_platform(std::make_unique<CPlatform>(
          CPlatform{m_concerns->registry, m_concerns->profile, *m_concerns->files,
                    m_concerns->locks, m_concerns->libraries, m_concerns->system})) {}

CMemoryPlatform::~CMemoryPlatform() = default;

void CMemoryPlatform::SetRegistryText(const std::string& text) {
    // Replaces the whole hive with the parsed text.
    m_state->hive = CRegistryStore::Parse(text, nullptr);
}

std::string CMemoryPlatform::RegistryText() const {
    return m_state->hive.Serialize();
}

void CMemoryPlatform::SetRegistryWritable(bool writable) {
    m_state->registryWritable = writable;
}

void CMemoryPlatform::PutFile(const std::string& path, const std::string& content,
                              std::uint32_t attributes) {
    m_state->PutFile(path, content, attributes);
}

void CMemoryPlatform::PutFolder(const std::string& path) {
    m_state->PutFolder(path);
}

bool CMemoryPlatform::HasFile(const std::string& path) const {
    return m_state->HasFile(path);
}

std::string CMemoryPlatform::FileContent(const std::string& path) const {
    return m_state->FileContent(path);
}

void CMemoryPlatform::AddLibrary(const std::string& path,
                                 std::map<std::string, LibrarySymbol> exports) {
    // Sets only the exports, so an entry that already exists keeps its load count.
    m_state->libraries[path].exports = std::move(exports);
}

bool CMemoryPlatform::IsLoaded(const std::string& path) const {
    auto it = m_state->libraries.find(path);
    return it != m_state->libraries.end() && it->second.loads > 0;
}

void CMemoryPlatform::HoldLock(const std::string& name) {
    // Inserts without Acquire's check, and no IHeldLock is made for it, so the name stays taken
    // for the store's lifetime.
    m_state->locks.insert(name);
}

void CMemoryPlatform::SetModuleFileName(const std::string& path) {
    m_state->moduleFileName = path;
}

void CMemoryPlatform::SetEnvironment(const std::string& name, const std::string& value) {
    m_state->environment[name] = value;
}

void CMemoryPlatform::SetTime(const LocalTime& time) {
    m_state->time = time;
}

void CMemoryPlatform::SetProcessAlive(std::uint32_t pid, bool alive) {
    if (alive)
        m_state->liveProcesses.insert(pid);
    else
        m_state->liveProcesses.erase(pid);
}

}  // namespace Platform
