/*
 * Sends numbered events through a function in the "pellinor" library, which is loaded lazily on
 * the first report. Bind finds the library in the registry's install folder, or else in the
 * program's own folder, and refuses it when other users can change it. UnloadEventLibrary resets
 * everything, so binding can start over.
 */
#include "Server/Ferrowin/EventReport.h"

#include <cstring>
#include <iostream>
#include <string>

#include "Brennick/Helpers.h"
#include "Server/Ferrowin/CollectCommon.h"
#include "Server/Ferrowin/RegistryKey.h"

namespace {

// The install folder from the registry, or "" when it cannot be read.
std::string ReadInstallPath(Platform::IRegistry& registry) {
    CRegistryKey key(registry);
    if (key.Open(Platform::kHKeyLocalMachine, kDbManagerKey, Platform::kKeyAllAccess) != 0)
        return "";
    char buffer[kSettingBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    if (key.QueryValue(buffer, "InstallPath", sizeof buffer, Platform::kRegSz) != 0)
        return "";
    // The forced closing NUL keeps a value that fills all 1024 bytes from running past the buffer
    // when it is turned into a string.
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

}  // namespace

CEventBinding::CEventBinding(Platform::CPlatform& platform) : m_platform(platform) {}

CEventBinding::~CEventBinding() {
    UnloadEventLibrary();
}

void CEventBinding::Bind() {
    Platform::CPlatform& platform = m_platform;
    std::string folder = ReadInstallPath(platform.registry);
    if (folder.empty())
        folder = GetModuleDirectory(platform.system);
    std::string path = folder;
    if (!path.empty() && path.back() != Platform::PathSeparator())
        path += Platform::PathSeparator();
    path += Platform::LibraryFileName("pellinor");

    // The library runs with the importer's rights: one that another user can
    // replace (it, or a folder above it) is not loaded, and events are lost.
    std::string reason;
    // A refused library leaves m_library null, so every later report calls Bind again and repeats
    // the check. m_refusedTold keeps the message to one per binding.
    if (platform.files.CheckTrusted(path, &reason) == Platform::kAccessDenied) {
        if (!m_refusedTold)
            std::cerr << "ferrowin: " << Printable(path)
                      << " is not loaded, other users can change it (" << Printable(reason)
                      << ")\n";
        m_refusedTold = true;
        return;
    }

    Platform::LibraryHandle handle = nullptr;
    // A failed load also leaves m_library null, so the load is tried again on the next report.
    if (platform.libraries.Load(path, &handle) != Platform::kSuccess)
        handle = nullptr;
    m_library = handle;
    if (m_library)
        m_sendLogSvrLog = reinterpret_cast<SendLogSvrLogFunction>(
            platform.libraries.FindSymbol(m_library, "SendLogSvrLog"));
}

int CEventBinding::ReportLogEvent(const char* messageId, const char* text) {
    if (!m_library)
        Bind();
    // With no library or no SendLogSvrLog symbol, the event is dropped and 0 is returned.
    if (!m_sendLogSvrLog)
        return 0;
    return m_sendLogSvrLog(messageId, text);
}

int CEventBinding::ReportLogEventWithSystemError(const char* messageId, const char* text) {
    Platform::CPlatform& platform = m_platform;
    // The last error is read before ReportLogEvent, because a Bind made there could overwrite it.
    Platform::Status code = platform.system.LastError();
    if (!text)
        return ReportLogEvent(messageId, text);  // the library refuses it
    std::string message = std::string(text) + GetSystemErrorText(platform.system, code);
    return ReportLogEvent(messageId, message.c_str());
}

int CEventBinding::ReportLogEvent(EventMessage message, const std::string& text) {
    return ReportLogEvent(EventId(message), text.c_str());
}

int CEventBinding::ReportLogEventWithSystemError(EventMessage message, const std::string& text) {
    return ReportLogEventWithSystemError(EventId(message), text.c_str());
}

void CEventBinding::UnloadEventLibrary() {
    // The function pointer leads into the library, so it is cleared together with the handle.
    // Since m_library ends null, a second call, such as the one from the destructor, frees
    // nothing.
    m_sendLogSvrLog = nullptr;
    m_refusedTold = false;
    if (m_library)
        m_platform.libraries.Free(m_library);
    m_library = nullptr;
}
