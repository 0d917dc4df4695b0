// Column values of a result set into Variants (see OdbcHandle.h).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Platform/Ado/Odbc/OdbcHandle.h"

namespace Ado::Odbc {

// Reads at most 19 digits, which always fit in 64 bits. A '-' counts only before the first digit,
// '+' and blanks are skipped, and each digit after the point raises the scale. "-12.50" gives
// mantissa 1250, scale 2, sign 0x80. Any other character, a 20th digit, or no digit at all leaves
// *ok false.
Decimal ParseDecimal(const std::string& text, bool* ok) {
    Decimal d;
    std::uint64_t mantissa = 0;
    int digits = 0;
    bool afterPoint = false;
    *ok = false;
    for (char c : text) {
        if (c == '-' && digits == 0) {
            d.sign = 0x80;
        } else if (c == '.') {
            afterPoint = true;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 19)
                return d;
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            if (afterPoint)
                ++d.scale;
        } else if (c != '+' && c != ' ') {
            return d;
        }
    }
    d.lo64 = mantissa;
    *ok = digits > 0;
    return d;
}

namespace {

Variant ReadColumn(const COdbcHandle& statement, SQLHDBC connection, SQLUSMALLINT column,
                   SQLSMALLINT sqlType) {
    SQLLEN indicator = 0;
    SQLHSTMT s = statement.Get();
    switch (sqlType) {
        case SQL_BIT: {
            unsigned char bit = 0;
            Check(SQLGetData(s, column, SQL_C_BIT, &bit, 0, &indicator), statement, connection,
                  "SQLGetData");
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
            // A TINYINT within 0..255 becomes an unsigned byte, set directly on the Variant; one
            // outside that range falls through, so -5 becomes I2.
            if (sqlType == SQL_TINYINT && value >= 0 && value <= 255) {
                Variant v;
                v.vt = VT_UI1;
                v.bVal = static_cast<std::uint8_t>(value);
                return v;
            }
            // INTEGER skips the 16-bit form, so only SMALLINT and out-of-range TINYINT values
            // become I2. Any non-BIGINT value within 32 bits becomes I4, and the rest become I8:
            // an INTEGER column holding 5000000000 yields I8.
            if (sqlType != SQL_BIGINT && value >= INT16_MIN && value <= INT16_MAX &&
                sqlType != SQL_INTEGER)
                return Variant::I2(static_cast<std::int16_t>(value));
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
            SQL_TIMESTAMP_STRUCT ts{};
            Check(SQLGetData(s, column, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator),
                  statement, connection, "SQLGetData");
            if (indicator == SQL_NULL_DATA)
                return Variant::Null();
            // A TIME is put on day 1899-12-30, the OLE date's day zero, so the Date carries only
            // the time of day. The fraction is in nanoseconds, hence the division by 1e9.
            if (sqlType == SQL_TYPE_TIME)
                ts.year = 1899, ts.month = 12, ts.day = 30;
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
        // A truncated piece comes back as SQL_SUCCESS_WITH_INFO holding sizeof buffer - 1 bytes
        // plus the terminator, with the indicator giving the remaining total or SQL_NO_TOTAL. For
        // a 5000-byte value, the first call reports 5000 and appends 4095 bytes. The second call
        // returns SQL_SUCCESS with an indicator of 905 and appends 905 bytes.
        SQLRETURN rc = SQLGetData(s, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        Check(rc, statement, connection, "SQLGetData");
        if (indicator == SQL_NULL_DATA)
            return Variant::Null();
        size_t got = (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer))
                         ? sizeof buffer - 1
                         : static_cast<size_t>(indicator);
        text.append(buffer, got);
        if (rc == SQL_SUCCESS)
            break;
    }
    // A decimal that ParseDecimal rejects, such as one of more than 19 digits, falls back to a
    // double from strtod.
    if (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL) {
        bool ok = false;
        Decimal d = ParseDecimal(text, &ok);
        if (ok)
            return Variant::Dec(d);
        return Variant::R8(std::strtod(text.c_str(), nullptr));
    }
    return Variant::Text(std::move(text));
}

}  // namespace

// Every column is described first, for the names and the types that choose each value's form. Then
// each row's columns are read in ascending order, 1 to columns, as SQLGetData reads unbound
// columns. Any failure except SQL_NO_DATA, which ends the rows, is raised through Check.
ResultSet FetchAll(const COdbcHandle& statement, SQLHDBC connection, SQLSMALLINT columns) {
    ResultSet rows;
    std::vector<SQLSMALLINT> types(columns);
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        SQLCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, decimals = 0, nullable = 0;
        SQLULEN size = 0;
        Check(SQLDescribeCol(statement.Get(), c, name, sizeof name, &nameLength, &types[c - 1],
                             &size, &decimals, &nullable),
              statement, connection, "SQLDescribeCol");
        rows.names.emplace_back(reinterpret_cast<char*>(name));
    }
    for (;;) {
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

}  // namespace Ado::Odbc
