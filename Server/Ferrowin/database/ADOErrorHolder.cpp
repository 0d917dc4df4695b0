/*
 * Formats a caught ComError into the text that each database layer object keeps, and stores and
 * reads that object's last text and code under its own mutex.
 */
#include "Server/Ferrowin/database/ADOErrorHolder.h"

#include <cstdio>
#include <vector>

namespace {
// A null string formats as "(null)", as the platform's printf writes it.
const char* OrNull(const char* text) {
    return text ? text : "(null)";
}
}  // namespace

std::string FormatAdoError(const Ado::ComError& error) {
    std::string description = OrNull(error.Description());
    // The buffer is the description plus 64 bytes. That covers the 11-character prefix, the
    // parentheses, eight hex digits and the terminator, so the description is never cut.
    std::vector<char> buffer(description.size() + 64);
    // Casting to 32 bits first makes a negative HRESULT print as eight hex digits; E_FAIL prints
    // as 80004005.
    std::snprintf(buffer.data(), buffer.size(), "ADO Error: %s(%08lx)", description.c_str(),
                  static_cast<unsigned long>(static_cast<std::uint32_t>(error.Error())));
    return buffer.data();
}

std::string FormatComErrorReport(const char* title, const Ado::ComError& error) {
    char code[16];
    std::snprintf(code, sizeof code, "%08lx",
                  static_cast<unsigned long>(static_cast<std::uint32_t>(error.Error())));
    return std::string(title) + "\n\tCode = " + code +
           "\n\tCode meaning = " + OrNull(error.ErrorMessage()) +
           "\n\tSource = " + OrNull(error.Source()) +
           "\n\tDescription = " + OrNull(error.Description()) + "\n";
}

std::string CutErrorText(const std::string& text) {
    return text.substr(0, 512);
}

void CADOErrorHolder::RecordComError(const Ado::ComError& error) {
    // The text is formatted before the lock is taken, so the lock covers only the replacement of
    // text and code.
    std::string text =
        m_reportTitle ? FormatComErrorReport(m_reportTitle, error) : FormatAdoError(error);
    std::lock_guard<std::mutex> lock(m_lock);
    m_lastErrorText = std::move(text);
    m_lastErrorCode = static_cast<std::uint32_t>(error.Error());
}

std::string CADOErrorHolder::GetLastErrorText() const {
    std::lock_guard<std::mutex> lock(m_lock);
    // The full text is stored and only the returned copy is cut.
    return CutErrorText(m_lastErrorText);
}

std::uint32_t CADOErrorHolder::GetLastErrorCode() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastErrorCode;
}
