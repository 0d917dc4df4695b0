// The ODBC provider: unixODBC on Linux, odbc32 on Windows.
//
//   Handles          move-only owners of ODBC handles
//   Diagnostics      SQLSTATE and text, and their HRESULT
//   Connecting       the three connection string forms
//   Fetching         column values into Variants
//   The session      statements and procedures
#if defined(_WIN32)
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Ado/Provider.h"

namespace Ado {

namespace {

const char kSource[] = "Microsoft OLE DB Provider for ODBC Drivers";

// ------------------------------------------------------------ handles

class COdbcHandle {
public:
    COdbcHandle() = default;
    COdbcHandle(SQLSMALLINT type, SQLHANDLE handle) : m_type(type), m_handle(handle) {}
    // Starts from the default members so that the move assignment's Free sees a null handle and
    // frees nothing.
    COdbcHandle(COdbcHandle&& other) noexcept { *this = std::move(other); }
    COdbcHandle& operator=(COdbcHandle&& other) noexcept {
        if (this != &other) {
            // The handle already held is released before taking the other's; the source is left
            // null so its destructor frees nothing twice.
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
    // Safe to call repeatedly: after the first call the handle is null and later calls return at
    // once.
    void Free() noexcept {
        if (m_handle == SQL_NULL_HANDLE)
            return;
        // ODBC does not free a connection handle that is still connected, so the connection is
        // closed first.
        if (m_type == SQL_HANDLE_DBC)
            SQLDisconnect(m_handle);
        SQLFreeHandle(m_type, m_handle);
        m_handle = SQL_NULL_HANDLE;
    }

private:
    SQLSMALLINT m_type = 0;
    SQLHANDLE m_handle = SQL_NULL_HANDLE;
};

// -------------------------------------------------------- diagnostics

struct Diagnostics {
    std::string state;  // SQLSTATE of the first record
    std::string text;   // every record, "[state] message"
};

Diagnostics ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    Diagnostics d;
    // At most eight records are read; a ninth and later are dropped from the text.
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

bool IsTimeout(const std::string& state) {
    return state == "HYT00" || state == "HYT01" || state == "57014";
}

// The HRESULT of a failure: a lost connection (class 08, or a connection
// that reports itself dead) is E_FAIL, a time-out DB_E_ABORTLIMITREACHED,
// anything else DB_E_ERRORSINCOMMAND.
[[noreturn]] void Raise(const Diagnostics& d, SQLHDBC connection, const char* what) {
    HRESULT hr = kDbErrorsInCommand;
    // Any class 08 state such as "08S01" means the link to the server is gone, which callers see
    // as E_FAIL rather than a command error.
    if (d.state.compare(0, 2, "08") == 0) {
        hr = kEFail;
    } else if (IsTimeout(d.state)) {
        hr = kDbTimeout;
    } else if (connection != SQL_NULL_HANDLE) {
        SQLUINTEGER dead = SQL_CD_FALSE;
        if (SQL_SUCCEEDED(
                SQLGetConnectAttr(connection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
            dead == SQL_CD_TRUE)
            hr = kEFail;
    }
    // Without diagnostics the message falls back to the failing call, e.g. "SQLExecDirect failed".
    std::string text = d.text.empty() ? std::string(what) + " failed" : d.text;
    throw ComError(hr, text, kSource);
}

void Check(SQLRETURN rc, const COdbcHandle& handle, SQLHDBC connection, const char* what) {
    // SQL_SUCCESS_WITH_INFO passes as success, and SQL_NO_DATA passes because callers test for it
    // themselves after the call.
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA)
        return;
    Raise(ReadDiagnostics(handle.Type(), handle.Get()), connection, what);
}

COdbcHandle Allocate(SQLSMALLINT type, SQLHANDLE parent, SQLHDBC connection) {
    SQLHANDLE handle = SQL_NULL_HANDLE;
    SQLRETURN rc = SQLAllocHandle(type, parent, &handle);
    if (!SQL_SUCCEEDED(rc)) {
        // Diagnostics of a failed allocation sit on the parent: the environment for a connection,
        // the connection for a statement.
        SQLSMALLINT parentType = type == SQL_HANDLE_ENV   ? SQL_HANDLE_ENV
                                 : type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV
                                                          : SQL_HANDLE_DBC;
        // Allocating an environment passes a null parent, leaving nothing to read diagnostics
        // from.
        if (parent == SQL_NULL_HANDLE)
            throw ComError(kEOutOfMemory, "SQLAllocHandle", kSource);
        Raise(ReadDiagnostics(parentType, parent), connection, "SQLAllocHandle");
    }
    return COdbcHandle(type, handle);
}

// ------------------------------------------------------- connecting

std::string Braced(const std::string& value) {
    // Wraps a value in braces only when it holds ';', '{' or '}', e.g. "a;b" becomes "{a;b}" so
    // the semicolon is not read as a separator; other values pass unchanged.
    return value.find_first_of(";{}") == std::string::npos ? value : "{" + value + "}";
}

// The ODBC driver for SQL Server that OLE DB strings are translated to.
std::string SqlServerDriver() {
    // The environment variable wins when it is set and non-empty; otherwise the built-in driver
    // name is used.
    const char* driver = std::getenv("KESTRAFOLD_SQLSERVER_DRIVER");
    return driver && *driver ? driver : "ODBC Driver 18 for SQL Server";
}

// Translates an OLE DB connection string to ODBC. Returns false when the
// string names a provider that ODBC cannot stand in for.
bool TranslateOleDb(const std::string& text, std::string* odbc) {
    // Parsed once; only the Provider key decides which translation applies.
    std::vector<ConnectionAttribute> attributes = ParseConnectionString(text);
    const std::string* provider = FindAttribute(attributes, "Provider");
    // Without a Provider key the string is taken as already being ODBC and passed through
    // unchanged.
    if (!provider) {
        *odbc = text;
        return true;
    }
    std::string name = *provider;
    auto startsWith = [&](const char* prefix) {
        return strncasecmp(name.c_str(), prefix, std::strlen(prefix)) == 0;
    };
    std::string out;
    // Prefix matches ignore case, so "MSDASQL.1" and "msdasql" both qualify; every key except
    // Provider is copied with its value re-braced.
    if (startsWith("MSDASQL")) {
        for (const ConnectionAttribute& a : attributes)
            if (strcasecmp(a.key.c_str(), "Provider") != 0)
                out += a.key + "=" + Braced(a.value) + ";";
    } else if (startsWith("SQLOLEDB") || startsWith("SQLNCLI") || startsWith("MSOLEDBSQL")) {
        // SQL Server providers become a Driver clause plus the four mapped keys; keys not listed
        // below are dropped from the result.
        out = "Driver={" + SqlServerDriver() + "};";
        for (const ConnectionAttribute& a : attributes) {
            const char* key = a.key.c_str();
            if (strcasecmp(key, "Data Source") == 0 || strcasecmp(key, "Server") == 0)
                out += "Server=" + Braced(a.value) + ";";
            else if (strcasecmp(key, "Initial Catalog") == 0 || strcasecmp(key, "Database") == 0)
                out += "Database=" + Braced(a.value) + ";";
            else if (strcasecmp(key, "User ID") == 0 || strcasecmp(key, "UID") == 0)
                out += "UID=" + Braced(a.value) + ";";
            else if (strcasecmp(key, "Password") == 0 || strcasecmp(key, "PWD") == 0)
                out += "PWD=" + Braced(a.value) + ";";
            else if (strcasecmp(key, "Integrated Security") == 0)
                out += "Trusted_Connection=yes;";
        }
    } else {
        // Any other provider has no ODBC equivalent here; the caller turns this into "Provider
        // cannot be found".
        return false;
    }
    *odbc = out;
    return true;
}

// ---------------------------------------------------------- fetching

Decimal ParseDecimal(const std::string& text, bool* ok) {
    // Builds the unscaled integer and the count of digits after the point, e.g. "-12.50" gives
    // sign 0x80, mantissa 1250 and scale 2.
    Decimal d;
    std::uint64_t mantissa = 0;
    int digits = 0;
    bool afterPoint = false;
    *ok = false;
    for (char c : text) {
        // A minus counts only before the first digit; a minus after a digit is not accepted here
        // and falls to the rejecting branch below.
        if (c == '-' && digits == 0) {
            d.sign = 0x80;
        } else if (c == '.') {
            afterPoint = true;
        } else if (c >= '0' && c <= '9') {
            // Nineteen decimal digits always fit in 64 bits, so stopping at a twentieth keeps the
            // multiplication below from overflowing.
            if (++digits > 19)
                return d;
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            // Scale counts the digits after the point, so "3.140" has scale 3 and mantissa 3140.
            if (afterPoint)
                ++d.scale;
        } else if (c != '+' && c != ' ') {
            return d;
        }
    }
    // *ok stays false for text with no digit at all, such as "" or "-".
    d.lo64 = mantissa;
    *ok = digits > 0;
    return d;
}

// Chooses the C type that SQLGetData converts the column to from its SQL type; types without a
// case below are read as text.
Variant ReadColumn(const COdbcHandle& statement, SQLHDBC connection, SQLUSMALLINT column,
                   SQLSMALLINT sqlType) {
    SQLLEN indicator = 0;
    SQLHSTMT s = statement.Get();
    switch (sqlType) {
        case SQL_BIT: {
            unsigned char bit = 0;
            Check(SQLGetData(s, column, SQL_C_BIT, &bit, 0, &indicator), statement, connection,
                  "SQLGetData");
            // The indicator, not the value, tells a NULL apart from a false bit.
            return indicator == SQL_NULL_DATA ? Variant::Null() : Variant::Bool(bit != 0);
        }
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT: {
            // Always fetched whole: some drivers report 64-bit values as INTEGER.
            SQLBIGINT value = 0;
            Check(SQLGetData(s, column, SQL_C_SBIGINT, &value, 0, &indicator), statement,
                  connection, "SQLGetData");
            if (indicator == SQL_NULL_DATA)
                return Variant::Null();
            // A TINYINT outside 0..255, such as -5 from a signed driver, is not a VT_UI1 and takes
            // the narrower signed branches below.
            if (sqlType == SQL_TINYINT && value >= 0 && value <= 255) {
                Variant v;
                v.vt = VT_UI1;
                v.bVal = static_cast<std::uint8_t>(value);
                return v;
            }
            // SMALLINT and out-of-range TINYINT values within 16 bits become I2; INTEGER is
            // excluded so it stays I4 even for small values like 5.
            if (sqlType != SQL_BIGINT && value >= INT16_MIN && value <= INT16_MAX &&
                sqlType != SQL_INTEGER)
                return Variant::I2(static_cast<std::int16_t>(value));
            // A SMALLINT beyond 16 bits, e.g. 40000, widens to I4 here; BIGINT always reaches I8
            // below.
            if (sqlType != SQL_BIGINT && value >= INT32_MIN && value <= INT32_MAX)
                return Variant::I4(static_cast<std::int32_t>(value));
            return Variant::I8(value);
        }
        case SQL_REAL: {
            float value = 0;
            Check(SQLGetData(s, column, SQL_C_FLOAT, &value, 0, &indicator), statement, connection,
                  "SQLGetData");
            return indicator == SQL_NULL_DATA ? Variant::Null() : Variant::R4(value);
        }
        case SQL_FLOAT:
        case SQL_DOUBLE: {
            double value = 0;
            Check(SQLGetData(s, column, SQL_C_DOUBLE, &value, 0, &indicator), statement, connection,
                  "SQLGetData");
            return indicator == SQL_NULL_DATA ? Variant::Null() : Variant::R8(value);
        }
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME:
        case SQL_TYPE_TIMESTAMP: {
            // Dates, times and timestamps all read into one timestamp struct and become an OLE
            // date.
            SQL_TIMESTAMP_STRUCT ts{};
            Check(SQLGetData(s, column, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator),
                  statement, connection, "SQLGetData");
            if (indicator == SQL_NULL_DATA)
                return Variant::Null();
            // A TIME has no date part; 1899-12-30 is day zero of the OLE date, so the Variant
            // holds only the time of day.
            if (sqlType == SQL_TYPE_TIME)
                ts.year = 1899, ts.month = 12, ts.day = 30;
            // The fraction is in nanoseconds, so 500000000 becomes 0.5 seconds.
            return Variant::Date(OleDateFromParts(
                {ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, ts.fraction / 1e9}));
        }
        default:
            break;
    }
    // Everything else as text, read in pieces.
    std::string text;
    char buffer[4096];
    for (;;) {
        // Each call returns the next piece; SQL_NO_DATA means the previous piece was the last.
        SQLRETURN rc = SQLGetData(s, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        Check(rc, statement, connection, "SQLGetData");
        if (indicator == SQL_NULL_DATA)
            return Variant::Null();
        // A piece that did not fit fills the buffer less the terminating NUL the driver writes,
        // e.g. an indicator of 10000 takes 4095 bytes; otherwise the indicator is the piece's
        // exact length.
        size_t got = (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer))
                         ? sizeof buffer - 1
                         : static_cast<size_t>(indicator);
        text.append(buffer, got);
        // SQL_SUCCESS means the whole rest fitted; SQL_SUCCESS_WITH_INFO means the piece was
        // truncated and another call is needed.
        if (rc == SQL_SUCCESS)
            break;
    }
    // NUMERIC and DECIMAL arrive as text so no digits are lost to a binary conversion.
    if (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL) {
        bool ok = false;
        Decimal d = ParseDecimal(text, &ok);
        if (ok)
            return Variant::Dec(d);
        // More than 19 digits, e.g. "12345678901234567890.5", cannot be a DECIMAL here and is kept
        // as a double.
        return Variant::R8(std::strtod(text.c_str(), nullptr));
    }
    return Variant::Text(std::move(text));
}

ResultSet FetchAll(const COdbcHandle& statement, SQLHDBC connection, SQLSMALLINT columns) {
    ResultSet rows;
    // The SQL types are described once, before the first fetch, and indexed by column number minus
    // one for every row.
    std::vector<SQLSMALLINT> types(columns);
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        SQLCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, decimals = 0, nullable = 0;
        SQLULEN size = 0;
        // Only the name and SQL type are kept; size, decimals and nullability are read and then
        // discarded.
        Check(SQLDescribeCol(statement.Get(), c, name, sizeof name, &nameLength, &types[c - 1],
                             &size, &decimals, &nullable),
              statement, connection, "SQLDescribeCol");
        rows.names.emplace_back(reinterpret_cast<char*>(name));
    }
    for (;;) {
        // SQL_NO_DATA after the last row ends the loop; any other failure throws through Check.
        SQLRETURN rc = SQLFetch(statement.Get());
        if (rc == SQL_NO_DATA)
            break;
        Check(rc, statement, connection, "SQLFetch");
        std::vector<Variant> row;
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c)
            row.push_back(ReadColumn(statement, connection, c, types[c - 1]));
        rows.rows.push_back(std::move(row));
    }
    return rows;
}

// ----------------------------------------------------------- session

class COdbcSession : public IProviderSession {
public:
    COdbcSession(const std::string& connectionString, const std::string& userId,
                 const std::string& password, long connectionTimeout) {
        // The environment must exist and declare ODBC 3 before a connection can be allocated under
        // it.
        m_env = Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE, SQL_NULL_HANDLE);
        Check(SQLSetEnvAttr(m_env.Get(), SQL_ATTR_ODBC_VERSION,
                            reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              m_env, SQL_NULL_HANDLE, "SQLSetEnvAttr");
        m_dbc = Allocate(SQL_HANDLE_DBC, m_env.Get(), SQL_NULL_HANDLE);
        // A timeout of zero or less leaves the driver's login timeout unchanged.
        if (connectionTimeout > 0)
            SQLSetConnectAttr(m_dbc.Get(), SQL_ATTR_LOGIN_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(connectionTimeout)),
                              0);
        SQLRETURN rc;
        // A string without '=' is the name of a data source, connected with the separate user and
        // password.
        if (connectionString.find('=') == std::string::npos) {
            rc = SQLConnect(m_dbc.Get(), Chars(connectionString), SQL_NTS, Chars(userId), SQL_NTS,
                            Chars(password), SQL_NTS);
        } else {
            std::string odbc;
            if (!TranslateOleDb(connectionString, &odbc))
                throw ComError(kAdoProviderNotFound,
                               "Provider cannot be found. It may not be properly installed.",
                               "ADODB.Connection");
            // Parsed after translation, so OLE DB keys such as "User ID" have already become UID.
            std::vector<ConnectionAttribute> attributes = ParseConnectionString(odbc);
            if (!odbc.empty() && odbc.back() != ';')
                odbc += ";";
            // The separate user and password are appended only when the string does not name its
            // own, so values in the string take precedence.
            if (!userId.empty() && !FindAttribute(attributes, "UID"))
                odbc += "UID=" + Braced(userId) + ";";
            if (!password.empty() && !FindAttribute(attributes, "PWD"))
                odbc += "PWD=" + Braced(password) + ";";
            rc = SQLDriverConnect(m_dbc.Get(), nullptr, Chars(odbc), SQL_NTS, nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
        }
        // Every connect failure is reported as E_FAIL, whatever its SQLSTATE.
        if (!SQL_SUCCEEDED(rc)) {
            Diagnostics d = ReadDiagnostics(SQL_HANDLE_DBC, m_dbc.Get());
            // A connection that could not be made is a lost connection.
            throw ComError(kEFail, d.text.empty() ? "The connection could not be made." : d.text,
                           kSource);
        }
    }

    std::optional<ResultSet> Execute(const std::string& sql, long timeoutSeconds,
                                     long* affected) override {
        // A fresh statement per call; it is freed when this function returns, after the rows have
        // been copied out.
        COdbcHandle statement = Prepare(timeoutSeconds);
        SQLRETURN rc = SQLExecDirect(statement.Get(), Chars(sql), SQL_NTS);
        // SQL_NO_DATA from a statement that touched no rows passes Check and reaches Collect,
        // which then reports 0 affected.
        Check(rc, statement, m_dbc.Get(), "SQLExecDirect");
        return Collect(statement, rc, affected);
    }

    void CallProcedure(const std::string& name, std::vector<ProcedureParameter>& params,
                       long timeoutSeconds, long* affected) override {
        COdbcHandle statement = Prepare(timeoutSeconds);
        // ODBC call escape, e.g. a procedure with three parameters becomes "{call name(?,?,?)}".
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
            // A parameter without a declared size gets room for 256 characters.
            long size = p.size > 0 ? p.size : 256;
            // Values pass as text: a number needs room for its digits, not
            // for its binary width (an adInteger of size 4 holds 70000).
            if (sqlType != SQL_CHAR && sqlType != SQL_VARCHAR && size < kNumberText)
                size = kNumberText;
            // Text values are taken as they are; other types go through TextOf, since every
            // parameter is bound as a character string.
            std::string input = p.value.vt == VT_BSTR ? p.value.bstrVal : TextOf(p.value);
            buffers[i] = input;
            // The buffer holds the larger of the declared size and the input, plus a NUL, e.g. an
            // adInteger of "70000" gets 65 bytes, room for the driver to write an output value
            // back.
            buffers[i].resize(static_cast<size_t>(size) + 1 > input.size() + 1
                                  ? static_cast<size_t>(size) + 1
                                  : input.size() + 1,
                              '\0');
            // An output-only parameter sends nothing; NULL and Empty values send SQL_NULL_DATA,
            // and anything else sends its text length.
            lengths[i] = (io == SQL_PARAM_OUTPUT) ? 0
                                                  : (p.value.vt == VT_NULL || p.value.vt == VT_EMPTY
                                                         ? SQL_NULL_DATA
                                                         : static_cast<SQLLEN>(input.size()));
            // The buffers and lengths are bound by address, so neither vector may be resized
            // between here and the reading back below.
            Check(
                SQLBindParameter(statement.Get(), static_cast<SQLUSMALLINT>(i + 1), io, SQL_C_CHAR,
                                 sqlType, static_cast<SQLULEN>(size), 0, buffers[i].data(),
                                 static_cast<SQLLEN>(buffers[i].size()), &lengths[i]),
                statement, m_dbc.Get(), "SQLBindParameter");
        }
        SQLRETURN rc = SQLExecDirect(statement.Get(), Chars(call), SQL_NTS);
        Check(rc, statement, m_dbc.Get(), "SQLExecDirect");
        // The row count still reaches *affected; the rows themselves are dropped.
        Collect(statement, rc, affected);  // output values arrive once results are consumed
        for (size_t i = 0; i < params.size(); ++i) {
            if (params[i].direction == adParamInput)
                continue;
            // The driver sets a NULL output's length to SQL_NULL_DATA through the bound length
            // pointer.
            if (lengths[i] == SQL_NULL_DATA) {
                params[i].value = Variant::Null();
                continue;
            }
            // The value ends at the driver's terminating NUL, not at the buffer's padded size.
            size_t n = std::strlen(buffers[i].c_str());
            params[i].value = TypedOutput(params[i].type, buffers[i].substr(0, n));
        }
    }

private:
    // ODBC's C signatures take non-const SQLCHAR pointers; the string must outlive the call.
    static SQLCHAR* Chars(const std::string& s) {
        return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
    }

    // Characters reserved for any number passed as text, enough for a 17-digit double with sign
    // and exponent.
    static constexpr long kNumberText = 64;

    // ADO types without a case here, including dates and currency, are sent as VARCHAR.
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

    // The text a non-string input parameter is bound with; types not listed give empty text.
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
                // "%.17g" writes enough digits for the value to read back unchanged, e.g. 0.1 as
                // 0.10000000000000001.
                std::snprintf(buffer, sizeof buffer, "%.17g",
                              v.vt == VT_R4 ? static_cast<double>(v.fltVal) : v.dblVal);
                return buffer;
            }
            case VT_BOOL:
                // Any non-zero VARIANT_BOOL, including -1 for true, becomes "1".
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
                // errno is cleared first so that ERANGE can only come from this conversion.
                errno = 0;
                long long value = std::strtoll(begin, &end, 10);
                // Text that is no number, or out of 64-bit range, falls through and is returned as
                // text.
                if (end == begin || errno == ERANGE)
                    break;
                // The value is cast to the parameter's declared width.
                if (adoType == adSmallInt)
                    return Variant::I2(static_cast<std::int16_t>(value));
                if (adoType == adInteger)
                    return Variant::I4(static_cast<std::int32_t>(value));
                return Variant::I8(value);
            }
            case adSingle:
            case adDouble: {
                // Text with no leading number falls through and is returned unchanged as text.
                double value = std::strtod(begin, &end);
                if (end == begin)
                    break;
                return adoType == adSingle ? Variant::R4(static_cast<float>(value))
                                           : Variant::R8(value);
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

    // Allocates a statement under the session's connection, which also serves for classifying its
    // failures.
    COdbcHandle Prepare(long timeoutSeconds) {
        COdbcHandle statement = Allocate(SQL_HANDLE_STMT, m_dbc.Get(), m_dbc.Get());
        // A timeout of zero or less leaves the driver's default, usually no limit.
        if (timeoutSeconds > 0)
            SQLSetStmtAttr(statement.Get(), SQL_ATTR_QUERY_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds)), 0);
        return statement;
    }

    // The first result's rows (if it has columns) and its row count; later
    // results are drained so that output parameters arrive.
    std::optional<ResultSet> Collect(const COdbcHandle& statement, SQLRETURN rc, long* affected) {
        std::optional<ResultSet> rows;
        // Starts at -1, the count ODBC reports when none is available.
        SQLLEN count = -1;
        // SQL_NO_DATA from execution means there is no result to describe or count.
        if (rc != SQL_NO_DATA) {
            SQLSMALLINT columns = 0;
            Check(SQLNumResultCols(statement.Get(), &columns), statement, m_dbc.Get(),
                  "SQLNumResultCols");
            if (columns > 0)
                rows = FetchAll(statement, m_dbc.Get(), columns);
            // Only the first result's count is kept; counts of later results are not read.
            SQLRowCount(statement.Get(), &count);
        } else {
            count = 0;
        }
        // Every further result is skipped without being read, until SQL_NO_DATA; a failing result
        // still throws.
        for (;;) {
            SQLRETURN more = SQLMoreResults(statement.Get());
            if (more == SQL_NO_DATA)
                break;
            Check(more, statement, m_dbc.Get(), "SQLMoreResults");
        }
        // affected may be null when the caller does not want the count.
        if (affected)
            *affected = static_cast<long>(count);
        return rows;
    }

    // Declaration order matters: members are destroyed in reverse, so the connection is
    // disconnected and freed before its environment.
    COdbcHandle m_env, m_dbc;
};

}  // namespace

std::unique_ptr<IProviderSession> OpenOdbcSession(const std::string& connectionString,
                                                  const std::string& userId,
                                                  const std::string& password,
                                                  long connectionTimeout) {
    // The constructor connects at once, so a failed connection throws here and no session is
    // returned.
    return std::make_unique<COdbcSession>(connectionString, userId, password, connectionTimeout);
}

}  // namespace Ado
