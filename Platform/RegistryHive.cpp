// Registry hive: keys and values held in memory, and the Win32 registry calls
// on top. The regedit text in and out is in RegistryFile.cpp.
//
//   CRegistryStore     key lookup
//   CHiveRegistry      OpenKey, CreateKey, CloseKey, QueryValue, SetValue
#include "Platform/RegistryHive.h"

#include "Platform/CodePage.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace Platform {

// Lowercases ASCII 'A' to 'Z' only. After a lead byte of a double-byte character it skips the next
// byte, so a trail byte in that range keeps its case. For example, "Soft\Ab" becomes "soft\ab".
std::string FoldRegistryName(std::string s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (IsLeadByte(static_cast<unsigned char>(s[i])))
            ++i;
        else if (s[i] >= 'A' && s[i] <= 'Z')
            s[i] = static_cast<char>(s[i] + 32);
    }
    return s;
}

// Strips separators from both ends but keeps them in the middle, so "\\A\B\\" becomes "A\B" and a
// path of only separators becomes "". A trail byte equal to '\' stays as part of its character.
std::string TrimKeySeparators(const std::string& path) {
    size_t begin = path.find_first_not_of('\\');
    if (begin == std::string::npos)
        return "";
    // The end of the last character that is not a separator.
    size_t end = begin;
    for (size_t i = begin; i < path.size(); ++i) {
        if (IsLeadByte(static_cast<unsigned char>(path[i])) && i + 1 < path.size())
            end = ++i + 1;
        else if (path[i] != '\\')
            end = i + 1;
    }
    return path.substr(begin, end - begin);
}

// ---------------------------------------------------------------- the store

CRegistryStore::Value* CRegistryStore::Key::FindValue(const std::string& name) {
    // A linear search that returns the first value whose folded name equals the folded `name`. The
    // empty name stands for the default value "@" and matches only an empty name.
    std::string folded = FoldRegistryName(name);
    for (Value& v : values)
        if (FoldRegistryName(v.name) == folded)
            return &v;
    return nullptr;
}

const CRegistryStore::Value* CRegistryStore::Key::FindValue(const std::string& name) const {
    // Casts away const only to reuse the non-const search, which changes nothing.
    return const_cast<Key*>(this)->FindValue(name);
}

void CRegistryStore::Key::RemoveValue(const std::string& name) {
    std::string folded = FoldRegistryName(name);
    // Removes every value that matches the folded name, not just the first. An unknown name leaves
    // the list as it was.
    values.erase(std::remove_if(values.begin(), values.end(),
                                [&](const Value& v) { return FoldRegistryName(v.name) == folded; }),
                 values.end());
}

// Builds the map key, trimmed and then folded. "\Software\" and "software" therefore reach the
// same entry.
std::string CRegistryStore::Fold(const std::string& path) {
    return FoldRegistryName(TrimKeySeparators(path));
}

void CRegistryStore::RemoveKey(const std::string& path) {
    std::string folded = Fold(path);
    // Starts at the first key not before `folded` and erases while a key equals it or begins with
    // it plus '\'. It stops at the first key that does neither. The separator keeps "ab" from
    // taking "abc" with it.
    for (auto it = m_keys.lower_bound(folded); it != m_keys.end();) {
        if (it->first != folded && it->first.rfind(folded + "\\", 0) != 0)
            break;
        it = m_keys.erase(it);
    }
}

CRegistryStore::Key* CRegistryStore::FindKey(const std::string& path) {
    auto it = m_keys.find(Fold(path));
    return it == m_keys.end() ? nullptr : &it->second;
}

const CRegistryStore::Key* CRegistryStore::FindKey(const std::string& path) const {
    auto it = m_keys.find(Fold(path));
    return it == m_keys.end() ? nullptr : &it->second;
}

std::vector<const CRegistryStore::Key*> CRegistryStore::Keys() const {
    std::vector<const Key*> keys;
    for (const auto& entry : m_keys) keys.push_back(&entry.second);
    return keys;
}

bool CRegistryStore::KeyExists(const std::string& path) const {
    // Also true when only a deeper key is stored. For a store holding just
    // "hkey_local_machine\software\x", the key "HKEY_LOCAL_MACHINE\Software" exists because the
    // first stored key at or after it starts with it plus '\'.
    std::string folded = Fold(path);
    auto it = m_keys.lower_bound(folded);
    if (it == m_keys.end())
        return false;
    return it->first == folded || it->first.rfind(folded + "\\", 0) == 0;
}

CRegistryStore::Key& CRegistryStore::EnsureKey(const std::string& path, bool* created) {
    // The first spelling becomes the stored path. Later calls that differ only in case get the
    // same entry and leave its path alone. `created` is written on every call.
    std::string trimmed = TrimKeySeparators(path);
    auto [it, inserted] = m_keys.try_emplace(Fold(trimmed));
    if (inserted)
        it->second.path = trimmed;
    *created = inserted;
    return it->second;
}

// --------------------------------------------------------- registry calls

Status CHiveRegistry::ResolvePath(RegKey parent, const std::string& subKey, std::string* path) {
    // HKEY_LOCAL_MACHINE is the only predefined root. Any other parent must be a handle from
    // Remember. An empty or separator-only subKey gives the parent's own path.
    if (parent == kHKeyLocalMachine) {
        *path = "HKEY_LOCAL_MACHINE";
    } else {
        auto it = m_open.find(parent);
        if (it == m_open.end())
            return kInvalidHandle;
        *path = it->second.path;
    }
    std::string sub = TrimKeySeparators(subKey);
    if (!sub.empty())
        *path += "\\" + sub;
    return kSuccess;
}

RegKey CHiveRegistry::Remember(const std::string& path, std::uint32_t access) {
    RegKey handle = m_next++;
    m_open[handle] = OpenedKey{path, access};
    return handle;
}

namespace {
bool WantsWrite(std::uint32_t access) {
    return (access & (kKeySetValue | kKeyCreateSubKey)) != 0;
}
}  // namespace

Status CHiveRegistry::OpenKey(RegKey parent, const std::string& subKey, std::uint32_t access,
                              RegKey* key) {
    // The mutex is held across load, check and any save, so the calls of this object never
    // interleave a read and a write.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string path;
    if (Status s = ResolvePath(parent, subKey, &path))
        return s;
    std::shared_ptr<const CRegistryStore> store;
    // Opening never creates a key. A key that exists is still refused write access when the
    // backing is read-only.
    if (Status s = m_backing.LoadShared(&store))
        return s;
    if (!store->KeyExists(path))
        return kFileNotFound;
    if (WantsWrite(access) && !m_backing.Writable())
        return kAccessDenied;
    *key = Remember(path, access);
    return kSuccess;
}

Status CHiveRegistry::CreateKey(RegKey parent, const std::string& subKey, std::uint32_t access,
                                RegKey* key, std::uint32_t* disposition) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string path;
    if (Status s = ResolvePath(parent, subKey, &path))
        return s;
    // Works on a mutable copy and saves only after adding a key. Opening an existing key writes
    // nothing.
    CRegistryStore store;
    if (Status s = m_backing.Load(&store))
        return s;
    bool created = false;
    if (!store.KeyExists(path)) {
        if (!m_backing.Writable())
            return kAccessDenied;
        store.EnsureKey(path, &created);
        if (Status s = m_backing.Save(store))
            return s;
    } else if (WantsWrite(access) && !m_backing.Writable()) {
        return kAccessDenied;
    }
    if (disposition)
        *disposition = created ? kRegCreatedNewKey : kRegOpenedExistingKey;
    *key = Remember(path, access);
    return kSuccess;
}

Status CHiveRegistry::CloseKey(RegKey key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // erase counts the removed entries, so an unknown or already closed handle gives
    // kInvalidHandle.
    return m_open.erase(key) ? kSuccess : kInvalidHandle;
}

Status CHiveRegistry::QueryValue(RegKey key, const std::string& valueName, std::uint32_t* type,
                                 void* data, std::uint32_t* size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_open.find(key);
    if (it == m_open.end())
        return kInvalidHandle;
    // The access checked here is the one granted at open or create time.
    if (!(it->second.access & kKeyQueryValue))
        return kAccessDenied;
    std::shared_ptr<const CRegistryStore> store;
    if (Status s = m_backing.LoadShared(&store))
        return s;
    const CRegistryStore::Key* stored = store->FindKey(it->second.path);
    const CRegistryStore::Value* value = stored ? stored->FindValue(valueName) : nullptr;
    if (!value)
        return kFileNotFound;
    if (type)
        *type = value->type;
    // A null `data` only reports the size. A buffer that is too small gets kMoreData and the
    // needed size. For example, "ab" stored as 3 bytes with its NUL, asked for with *size 2,
    // returns kMoreData and sets *size to 3.
    auto needed = static_cast<std::uint32_t>(value->data.size());
    if (!data) {
        if (size)
            *size = needed;
        return kSuccess;
    }
    if (!size || *size < needed) {
        if (size)
            *size = needed;
        return kMoreData;
    }
    std::memcpy(data, value->data.data(), needed);
    *size = needed;
    return kSuccess;
}

Status CHiveRegistry::SetValue(RegKey key, const std::string& valueName, std::uint32_t type,
                               const void* data, std::uint32_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_open.find(key);
    if (it == m_open.end())
        return kInvalidHandle;
    // Both access and writability are checked before the file is loaded.
    if (!(it->second.access & kKeySetValue) || !m_backing.Writable())
        return kAccessDenied;
    CRegistryStore store;
    if (Status s = m_backing.Load(&store))
        return s;
    bool created = false;
    // EnsureKey brings the key back if the file lost it after the handle was opened.
    CRegistryStore::Key& stored = store.EnsureKey(it->second.path, &created);
    // Null data stores nothing, whatever `size` says. The bytes are kept as given, with no NUL
    // added for string types.
    CRegistryStore::Value value{valueName, type,
                                std::string(static_cast<const char*>(data), data ? size : 0)};
    // Replacing keeps the value's place in the list but takes the caller's spelling of the name.
    if (CRegistryStore::Value* existing = stored.FindValue(valueName))
        *existing = value;
    else
        stored.values.push_back(value);
    // The whole store is written back, and Save's status is the result.
    return m_backing.Save(store);
}

}  // namespace Platform
