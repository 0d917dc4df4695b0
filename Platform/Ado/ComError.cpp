// ComError: what a failed call carries, and the system text of its HRESULT
// (the "Code meaning" of the database layer's reports).
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>

#include "Platform/Ado/Ado.h"

namespace Ado {

// The description becomes the runtime_error's what() text and is also kept on its own as the
// stored description.
ComError::ComError(HRESULT hr, std::string description, std::string source, bool hasErrorInfo)
    : std::runtime_error(description),
      m_hr(hr),
      m_description(std::move(description)),
      m_source(std::move(source)),
      m_hasInfo(hasErrorInfo) {}

#ifdef _WIN32

// The system message table itself, in the user's default language.
std::string SystemMessageText(HRESULT hr) {
    char* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text, so the address of the
    // pointer goes in the buffer argument and the size 0 is only a minimum; LocalFree must release
    // it.
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<char*>(&buffer), 0, nullptr);
    // A length of 0 means the system has no text for the code; the empty result sends ErrorMessage
    // to its generic text.
    std::string text = length != 0 && buffer ? std::string(buffer, length) : std::string();
    if (buffer)
        LocalFree(buffer);
    return text;
}

#else

// Elsewhere the texts of the system message table, as far as the layer meets
// them.
std::string SystemMessageText(HRESULT hr) {
    struct Entry {
        HRESULT hr;
        const char* text;
    };
    // The texts keep the system table's trailing "\r\n", so ErrorMessage trims them the same way
    // on every platform.
    static const Entry kTable[] = {
        {kSOk, "The operation completed successfully.\r\n"},
        {kEFail, "Unspecified error\r\n"},
        {kEPointer, "Invalid pointer\r\n"},
        {kEOutOfMemory,
         "Not enough memory resources are available to complete this operation.\r\n"},
        {kEInvalidArg, "The parameter is incorrect.\r\n"},
        {kENotImpl, "Not implemented\r\n"},
        {kEUnexpected, "Catastrophic failure\r\n"},
    };
    for (const Entry& e : kTable)
        if (e.hr == hr)
            return e.text;
    return "";
}

#endif

// The text is built on the first call and cached, so later calls return the same pointer, which
// stays valid while the object lives.
const char* ComError::ErrorMessage() const {
    if (m_messageMade)
        return m_message.c_str();
    m_messageMade = true;
    m_message = SystemMessageText(m_hr);
    if (!m_message.empty()) {
        // One trailing LF is dropped, then one CR before it; a text that is only "\n" is kept as
        // it is.
        if (m_message.size() > 1 && m_message.back() == '\n') {
            m_message.pop_back();
            if (!m_message.empty() && m_message.back() == '\r')
                m_message.pop_back();
        }
        return m_message.c_str();
    }
    char buffer[32];
    auto code = static_cast<std::uint32_t>(m_hr);
    // Codes from 0x80040200 to 0x8004FFFF count from that base: 0x80040205 gives "IDispatch error
    // #5". The base itself gives 0, so it falls through to "Unknown error 0x80040200", as does any
    // code outside the range, e.g. 0x80070005.
    std::uint32_t dispatch = code >= 0x80040200u && code <= 0x8004FFFFu ? code - 0x80040200u : 0;
    if (dispatch != 0)
        std::snprintf(buffer, sizeof buffer, "IDispatch error #%d", static_cast<int>(dispatch));
    else
        std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0lX",
                      static_cast<unsigned long>(code));
    m_message = buffer;
    return m_message.c_str();
}

}  // namespace Ado
