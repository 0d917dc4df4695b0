// What the ODBC provider's files share: the owner of an ODBC handle, the
// diagnostics of a failed call and their HRESULT, and the reading of a
// statement's result set. Only Platform/Ado/Odbc includes this file.
#pragma once
#if defined(_WIN32)
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "Platform/Ado/Provider.h"

namespace Ado::Odbc {

inline constexpr char kSource[] = "Microsoft OLE DB Provider for ODBC Drivers";

class COdbcHandle {
public:
    COdbcHandle() = default;
    COdbcHandle(SQLSMALLINT type, SQLHANDLE handle) : m_type(type), m_handle(handle) {}
    COdbcHandle(COdbcHandle&& other) noexcept { *this = std::move(other); }
    COdbcHandle& operator=(COdbcHandle&& other) noexcept {
        if (this != &other) {
            Free();
            m_type = other.m_type;
            m_handle = other.m_handle;
            other.m_handle = SQL_NULL_HANDLE;
        }
        return *this;
    }
    COdbcHandle(const COdbcHandle&) = delete;
    COdbcHandle& operator=(const COdbcHandle&) = delete;
    ~COdbcHandle() { Free(); }

    SQLHANDLE Get() const { return m_handle; }
    SQLSMALLINT Type() const { return m_type; }
    void Free() noexcept {
        if (m_handle == SQL_NULL_HANDLE)
            return;
        if (m_type == SQL_HANDLE_DBC)
            SQLDisconnect(m_handle);
        SQLFreeHandle(m_type, m_handle);
        m_handle = SQL_NULL_HANDLE;
    }

private:
    SQLSMALLINT m_type = 0;
    SQLHANDLE m_handle = SQL_NULL_HANDLE;
};

struct Diagnostics {
    std::string state;  // SQLSTATE of the first record
    std::string text;   // every record, "[state] message"
};

// The first records of a handle's diagnostics.
Diagnostics ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle);

// Throws the ComError of a failure: a lost connection (class 08, or a
// connection that reports itself dead) is E_FAIL, a time-out
// DB_E_ABORTLIMITREACHED, anything else DB_E_ERRORSINCOMMAND.
[[noreturn]] void Raise(const Diagnostics& d, SQLHDBC connection, const char* what);

// Raises the failure of `rc` (success and no data pass).
void Check(SQLRETURN rc, const COdbcHandle& handle, SQLHDBC connection, const char* what);

// A new handle of `type` below `parent`, or the ComError of the failure.
COdbcHandle Allocate(SQLSMALLINT type, SQLHANDLE parent, SQLHDBC connection);

// A DECIMAL from the text of a number ("-12.50"): its digits, scale and
// sign. *ok: false for text that is no number or has more than 19 digits.
Decimal ParseDecimal(const std::string& text, bool* ok);

// Every row of an executed statement with `columns` columns, as Variants.
ResultSet FetchAll(const COdbcHandle& statement, SQLHDBC connection, SQLSMALLINT columns);

}  // namespace Ado::Odbc
