// The ODBC provider: unixODBC on Linux, odbc32 on Windows.
//
//   OdbcHandle.*         move-only owners of ODBC handles; SQLSTATE and
//                        text, and their HRESULT
//   OdbcFetch.cpp        column values into Variants
//   OleDbTranslation.*   OLE DB connection strings to ODBC
//   this file            the session: the connection (a data source name, an
//                        ODBC string, or an OLE DB one), statements and
//                        procedures
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Ado/Odbc/OdbcHandle.h"
#include "Platform/Ado/Odbc/OleDbTranslation.h"
#include "Platform/Ado/Provider.h"

namespace Ado {

namespace {

using namespace Odbc;

// ----------------------------------------------------------- session

class COdbcSession : public IProviderSession {
public:
    COdbcSession(const std::string& connectionString, const std::string& userId,
                 const std::string& password, long connectionTimeout) {
        m_env = Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE, SQL_NULL_HANDLE);
        Check(SQLSetEnvAttr(m_env.Get(), SQL_ATTR_ODBC_VERSION,
                            reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              m_env, SQL_NULL_HANDLE, "SQLSetEnvAttr");
        m_dbc = Allocate(SQL_HANDLE_DBC, m_env.Get(), SQL_NULL_HANDLE);
        if (connectionTimeout > 0)
            SQLSetConnectAttr(m_dbc.Get(), SQL_ATTR_LOGIN_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(connectionTimeout)),
                              0);
        SQLRETURN rc;
        if (connectionString.find('=') == std::string::npos) {
            rc = SQLConnect(m_dbc.Get(), Chars(connectionString), SQL_NTS, Chars(userId), SQL_NTS,
                            Chars(password), SQL_NTS);
        } else {
            std::string odbc;
            if (!TranslateOleDb(connectionString, SqlServerDriver(), &odbc))
                throw ComError(kAdoProviderNotFound,
                               "Provider cannot be found. It may not be properly installed.",
                               "ADODB.Connection");
            std::vector<ConnectionAttribute> attributes = ParseConnectionString(odbc);
            if (!odbc.empty() && odbc.back() != ';')
                odbc += ";";
            if (!userId.empty() && !FindAttribute(attributes, "UID"))
                odbc += "UID=" + Braced(userId) + ";";
            if (!password.empty() && !FindAttribute(attributes, "PWD"))
                odbc += "PWD=" + Braced(password) + ";";
            rc = SQLDriverConnect(m_dbc.Get(), nullptr, Chars(odbc), SQL_NTS, nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
        }
        if (!SQL_SUCCEEDED(rc)) {
            Diagnostics d = ReadDiagnostics(SQL_HANDLE_DBC, m_dbc.Get());
            // A connection that could not be made is a lost connection.
            throw ComError(kEFail, d.text.empty() ? "The connection could not be made." : d.text,
                           kSource);
        }
    }

    std::optional<ResultSet> Execute(const std::string& sql, long timeoutSeconds,
                                     long* affected) override {
        COdbcHandle statement = Prepare(timeoutSeconds);
        SQLRETURN rc = SQLExecDirect(statement.Get(), Chars(sql), SQL_NTS);
        Check(rc, statement, m_dbc.Get(), "SQLExecDirect");
        return Collect(statement, rc, affected);
    }

    void CallProcedure(const std::string& name, std::vector<ProcedureParameter>& params,
                       long timeoutSeconds, long* affected) override {
        COdbcHandle statement = Prepare(timeoutSeconds);
        std::string call = "{call " + name + "(";
        for (size_t i = 0; i < params.size(); ++i) call += i ? ",?" : "?";
        call += ")}";

        // Each parameter's buffer lives until the values have been read back.
        std::vector<std::string> buffers(params.size());
        std::vector<SQLLEN> lengths(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            ProcedureParameter& p = params[i];
            SQLSMALLINT io = p.direction == adParamOutput        ? SQL_PARAM_OUTPUT
                             : p.direction == adParamInputOutput ? SQL_PARAM_INPUT_OUTPUT
                                                                 : SQL_PARAM_INPUT;
            SQLSMALLINT sqlType = SqlTypeOf(p.type);
            long size = p.size > 0 ? p.size : 256;
            // Values pass as text: a number needs room for its digits, not
            // for its binary width (an adInteger of size 4 holds 70000).
            if (sqlType != SQL_CHAR && sqlType != SQL_VARCHAR && size < kNumberText)
                size = kNumberText;
            std::string input = p.value.vt == VT_BSTR ? p.value.bstrVal : TextOf(p.value);
            buffers[i] = input;
            buffers[i].resize(static_cast<size_t>(size) + 1 > input.size() + 1
                                  ? static_cast<size_t>(size) + 1
                                  : input.size() + 1,
                              '\0');
            lengths[i] = (io == SQL_PARAM_OUTPUT) ? 0
                                                  : (p.value.vt == VT_NULL || p.value.vt == VT_EMPTY
                                                         ? SQL_NULL_DATA
                                                         : static_cast<SQLLEN>(input.size()));
            Check(
                SQLBindParameter(statement.Get(), static_cast<SQLUSMALLINT>(i + 1), io, SQL_C_CHAR,
                                 sqlType, static_cast<SQLULEN>(size), 0, buffers[i].data(),
                                 static_cast<SQLLEN>(buffers[i].size()), &lengths[i]),
                statement, m_dbc.Get(), "SQLBindParameter");
        }
        SQLRETURN rc = SQLExecDirect(statement.Get(), Chars(call), SQL_NTS);
        Check(rc, statement, m_dbc.Get(), "SQLExecDirect");
        Collect(statement, rc, affected);  // output values arrive once results are consumed
        for (size_t i = 0; i < params.size(); ++i) {
            if (params[i].direction == adParamInput)
                continue;
            if (lengths[i] == SQL_NULL_DATA) {
                params[i].value = Variant::Null();
                continue;
            }
            size_t n = std::strlen(buffers[i].c_str());
            params[i].value = TypedOutput(params[i].type, buffers[i].substr(0, n));
        }
    }

private:
    static SQLCHAR* Chars(const std::string& s) {
        return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
    }

    static constexpr long kNumberText = 64;

    static SQLSMALLINT SqlTypeOf(long adoType) {
        switch (adoType) {
            case adSmallInt:
                return SQL_SMALLINT;
            case adInteger:
                return SQL_INTEGER;
            case adBigInt:
                return SQL_BIGINT;
            case adSingle:
                return SQL_REAL;
            case adDouble:
                return SQL_DOUBLE;
            case adBoolean:
                return SQL_BIT;
            case adChar:
                return SQL_CHAR;
            default:
                return SQL_VARCHAR;
        }
    }

    static std::string TextOf(const Variant& v) {
        switch (v.vt) {
            case VT_I2:
                return std::to_string(v.iVal);
            case VT_I4:
                return std::to_string(v.lVal);
            case VT_I8:
                return std::to_string(v.llVal);
            case VT_R4:
            case VT_R8: {
                // Every digit that tells the double apart, not a fixed six.
                char buffer[32];
                std::snprintf(buffer, sizeof buffer, "%.17g",
                              v.vt == VT_R4 ? static_cast<double>(v.fltVal) : v.dblVal);
                return buffer;
            }
            case VT_BOOL:
                return v.boolVal ? "1" : "0";
            default:
                return "";
        }
    }

    // An output value, which the driver gives as text, as the Variant type of
    // the parameter's declared data type; text for the character types and
    // for any type without a number.
    static Variant TypedOutput(long adoType, const std::string& text) {
        const char* begin = text.c_str();
        char* end = nullptr;
        switch (adoType) {
            case adSmallInt:
            case adInteger:
            case adBigInt: {
                errno = 0;
                long long value = std::strtoll(begin, &end, 10);
                if (end == begin || errno == ERANGE)
                    break;
                if (adoType == adSmallInt)
                    return Variant::I2(static_cast<std::int16_t>(value));
                if (adoType == adInteger)
                    return Variant::I4(static_cast<std::int32_t>(value));
                return Variant::I8(value);
            }
            case adSingle:
            case adDouble: {
                double value = std::strtod(begin, &end);
                if (end == begin)
                    break;
                return adoType == adSingle ? Variant::R4(static_cast<float>(value))
                                           : Variant::R8(value);
            }
            case adNumeric:
            case adDecimal: {
                // Bound as text, so the server's own digits and scale arrive.
                bool ok = false;
                Decimal d = ParseDecimal(text, &ok);
                if (ok)
                    return Variant::Dec(d);
                break;
            }
            case adBoolean:
                // A bit column reads "1" or "0"; a server's own text "t"/"true".
                return Variant::Bool(text == "1" || text == "t" || text == "true" || text == "T" ||
                                     text == "TRUE");
            default:
                break;
        }
        return Variant::Text(text);
    }

    COdbcHandle Prepare(long timeoutSeconds) {
        COdbcHandle statement = Allocate(SQL_HANDLE_STMT, m_dbc.Get(), m_dbc.Get());
        if (timeoutSeconds > 0)
            SQLSetStmtAttr(statement.Get(), SQL_ATTR_QUERY_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds)), 0);
        return statement;
    }

    // The first result's rows (if it has columns) and its row count; later
    // results are drained so that output parameters arrive.
    std::optional<ResultSet> Collect(const COdbcHandle& statement, SQLRETURN rc, long* affected) {
        std::optional<ResultSet> rows;
        SQLLEN count = -1;
        if (rc != SQL_NO_DATA) {
            SQLSMALLINT columns = 0;
            Check(SQLNumResultCols(statement.Get(), &columns), statement, m_dbc.Get(),
                  "SQLNumResultCols");
            if (columns > 0)
                rows = FetchAll(statement, m_dbc.Get(), columns);
            SQLRowCount(statement.Get(), &count);
        } else {
            count = 0;
        }
        for (;;) {
            SQLRETURN more = SQLMoreResults(statement.Get());
            if (more == SQL_NO_DATA)
                break;
            Check(more, statement, m_dbc.Get(), "SQLMoreResults");
        }
        if (affected)
            *affected = static_cast<long>(count);
        return rows;
    }

    COdbcHandle m_env, m_dbc;
};

}  // namespace

std::unique_ptr<IProviderSession> OpenOdbcSession(const std::string& connectionString,
                                                  const std::string& userId,
                                                  const std::string& password,
                                                  long connectionTimeout) {
    return std::make_unique<COdbcSession>(connectionString, userId, password, connectionTimeout);
}

}  // namespace Ado
