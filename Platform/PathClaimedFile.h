// A claimed file that is worked on by its path through the file seam: the
// Fake's claim, and the Win32 one, which holds the file open in between and
// lets go of it for the steps that replace, move or delete it.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "Platform/FileSystem.h"
#include "Platform/TemporaryName.h"

namespace Platform {

class CPathClaimedFile : public IClaimedFile {
public:
    CPathClaimedFile(IFileSystem& files, std::string path)
        : m_files(files), m_path(std::move(path)) {}
    ~CPathClaimedFile() override { DropTail(); }
    CPathClaimedFile(const CPathClaimedFile&) = delete;
    CPathClaimedFile& operator=(const CPathClaimedFile&) = delete;

    std::string LoadPath() override { return m_tail.empty() ? m_path : m_tail; }
    Status Read(std::string* content) override { return m_files.ReadWhole(m_path, content); }
    // A read-only file is replaced too, and stays read-only.
    Status Rewrite(const std::string& content) override {
        std::uint32_t attributes = 0;
        if (Status s = m_files.GetAttributes(m_path, &attributes))
            return s;
        bool readOnly = attributes & kAttributeReadOnly;
        Release();
        Status status = readOnly ? m_files.SetAttributes(m_path, kAttributeNormal) : kSuccess;
        if (status == kSuccess)
            status = m_files.ReplaceContent(m_path, content, RewriteCopyName(m_path), false);
        if (readOnly)
            m_files.SetAttributes(m_path, kAttributeReadOnly);
        Retake();
        return status;
    }
    Status GetAttributes(std::uint32_t* attributes) override {
        return m_files.GetAttributes(m_path, attributes);
    }
    Status ClearReadOnly() override {
        std::uint32_t attributes = 0;
        if (Status s = m_files.GetAttributes(m_path, &attributes))
            return s;
        return m_files.SetAttributes(m_path, attributes & ~kAttributeReadOnly);
    }
    // The rest is written through the name plus ".COPY" (the rewrite's name,
    // free again once the rewrite is in place) and put beside the file.
    Status LoadOnlyAfter(std::uint64_t offset) override {
        std::string rest;
        std::uint64_t at = 0;
        Status status = ReadPieces([&](const char* data, std::size_t size) {
            std::uint64_t skip = offset > at ? std::min<std::uint64_t>(offset - at, size) : 0;
            rest.append(data + skip, size - static_cast<std::size_t>(skip));
            at += size;
        });
        if (status != kSuccess)
            return status;
        DropTail();
        const std::string tail = TailCopyName(m_path);
        status = m_files.ReplaceContent(tail, rest, RewriteCopyName(m_path), false);
        if (status == kSuccess)
            m_tail = tail;
        return status;
    }
    // On failure the file is held again.
    Status MoveTo(const std::string& target) override {
        Release();
        Status status = m_files.Relocate(m_path, target, true);
        if (status != kSuccess)
            Retake();
        else
            DropTail();
        return status;
    }
    Status Remove() override {
        Release();
        Status status = m_files.RemoveFile(m_path);
        if (status != kSuccess)
            Retake();
        else
            DropTail();
        return status;
    }

protected:
    // Lets go of the file for a step that replaces, moves or deletes it, and
    // takes it again; nothing to do where nothing is held.
    virtual void Release() {}
    virtual void Retake() {}

    const std::string& Path() const { return m_path; }

private:
    void DropTail() {
        if (!m_tail.empty())
            m_files.RemoveFile(m_tail);
        m_tail.clear();
    }

    IFileSystem& m_files;
    std::string m_path;
    std::string m_tail;  // the copy of the rest that is loaded, when there is one
};

}  // namespace Platform
