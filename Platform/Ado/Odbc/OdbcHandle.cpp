// The diagnostics of the ODBC provider's calls and their HRESULT (see
// OdbcHandle.h).
#include "Platform/Ado/Odbc/OdbcHandle.h"

namespace Ado::Odbc {

namespace {

// Exact match against the three SQLSTATEs counted as a time-out; Raise consults it only after
// class 08 has been ruled out.
bool IsTimeout(const std::string& state) {
    return state == "HYT00" || state == "HYT01" || state == "57014";
}

}  // namespace

// Joins up to eight diagnostic records of the handle, each as "[state] message" on its own line;
// d.state keeps only the first record's SQLSTATE, which is what Raise classifies.
Diagnostics ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    Diagnostics d;
    // Records are numbered from 1, and SQLGetDiagRec stops succeeding past the last one, which
    // ends the loop early.
    for (SQLSMALLINT record = 1; record <= 8; ++record) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[2048] = {};
        SQLSMALLINT length = 0;
        SQLRETURN rc =
            SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length);
        if (!SQL_SUCCEEDED(rc))
            break;
        if (d.state.empty())
            d.state = reinterpret_cast<char*>(state);
        if (!d.text.empty())
            d.text += "\n";
        d.text += '[';
        d.text += reinterpret_cast<char*>(state);
        d.text += "] ";
        d.text += reinterpret_cast<char*>(message);
    }
    return d;
}

// The HRESULT of a failure: a lost connection (class 08, or a connection
// that reports itself dead) is E_FAIL, a time-out DB_E_ABORTLIMITREACHED,
// anything else DB_E_ERRORSINCOMMAND.
[[noreturn]] void Raise(const Diagnostics& d, SQLHDBC connection, const char* what) {
    HRESULT hr = kDbErrorsInCommand;
    // Compares the first two characters, so "08S01" and "08001" both give E_FAIL; an empty state
    // compares unequal and falls through.
    if (d.state.compare(0, 2, "08") == 0) {
        hr = kEFail;
    } else if (IsTimeout(d.state)) {
        hr = kDbTimeout;
    } else if (connection != SQL_NULL_HANDLE) {
        // Asked only when the SQLSTATE decided nothing and a connection was passed; a failed
        // attribute read leaves dead at SQL_CD_FALSE, so the result stays DB_E_ERRORSINCOMMAND.
        SQLUINTEGER dead = SQL_CD_FALSE;
        if (SQL_SUCCEEDED(
                SQLGetConnectAttr(connection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
            dead == SQL_CD_TRUE)
            hr = kEFail;
    }
    // With no diagnostic records the text comes from the call's name, e.g. "SQLFetch" gives
    // "SQLFetch failed".
    std::string text = d.text.empty() ? std::string(what) + " failed" : d.text;
    throw ComError(hr, text, kSource);
}

void Check(SQLRETURN rc, const COdbcHandle& handle, SQLHDBC connection, const char* what) {
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA)
        return;
    Raise(ReadDiagnostics(handle.Type(), handle.Get()), connection, what);
}

COdbcHandle Allocate(SQLSMALLINT type, SQLHANDLE parent, SQLHDBC connection) {
    SQLHANDLE handle = SQL_NULL_HANDLE;
    SQLRETURN rc = SQLAllocHandle(type, parent, &handle);
    if (!SQL_SUCCEEDED(rc)) {
        // Picks the handle whose diagnostics explain the failure: a connection's parent is the
        // environment, a statement's is the connection.
        SQLSMALLINT parentType = type == SQL_HANDLE_ENV   ? SQL_HANDLE_ENV
                                 : type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV
                                                          : SQL_HANDLE_DBC;
        // An environment is allocated with no parent to read diagnostics from, so its failure is
        // reported as out of memory.
        if (parent == SQL_NULL_HANDLE)
            throw ComError(kEOutOfMemory, "SQLAllocHandle", kSource);
        Raise(ReadDiagnostics(parentType, parent), connection, "SQLAllocHandle");
    }
    return COdbcHandle(type, handle);
}

}  // namespace Ado::Odbc
