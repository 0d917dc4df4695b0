/*
 * Converts ADO Variants read from fields into text and numbers. CommonVariantText maps each shared
 * type to text, sending floats to FormatSignificant, dates to FormatOleDate and DECIMALs through
 * DecimalToDouble. The numeric readers switch on the variant type and read the raw payload for
 * types they do not list. No function keeps state, and every numeric reader except VariantToBool
 * always returns true.
 */
#include "Server/Ferrowin/database/VariantText.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

std::string FormatSignificant(double value, int digits) {
    char buffer[64];
    // %.*g keeps at most `digits` significant digits and drops trailing zeros. For example, 2.5
    // with 20 digits prints "2.5", while 0.1 with 20 digits prints the binary value's longer
    // expansion.
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    std::string text = buffer;
    // _gcvt keeps the decimal point of a whole number ("3." for 3.0).
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos)
        text += '.';
    return text;
}

std::string FormatOleDate(double date, const std::string& format) {
    Ado::DateParts parts;
    if (!Ado::OleDateToParts(date, &parts))
        return "Invalid DateTime";
    // The parts fill a std::tm with strftime's offsets: the year counts from 1900 and the month
    // from 0. tm_wday and tm_yday stay zero, so formats that use them print that zero day.
    std::tm t{};
    t.tm_year = parts.year - 1900;
    t.tm_mon = parts.month - 1;
    t.tm_mday = parts.day;
    t.tm_hour = parts.hour;
    t.tm_min = parts.minute;
    t.tm_sec = parts.second;
    char buffer[256];
    // strftime returns 0 when the text does not fit in 256 bytes, so an overlong result comes back
    // as an empty string.
    size_t n = std::strftime(buffer, sizeof buffer,
                             format.empty() ? "%Y-%m-%d %H:%M:%S" : format.c_str(), &t);
    return std::string(buffer, n);
}

double DecimalToDouble(const Ado::Decimal& d) {
    // Only the low 32 bits of lo64 enter the value before the sign and scale apply. For example,
    // lo64 12345 with scale 2 gives 123.45, or -123.45 when the sign is 0x80.
    double value = static_cast<double>(static_cast<std::uint32_t>(d.lo64));
    if (d.sign == 0x80)
        value = -value;
    return value / std::pow(10.0, d.scale);
}

std::optional<std::string> CommonVariantText(const Ado::Variant& v, const std::string& dateFormat) {
    using namespace Ado;
    switch (v.vt) {
        case VT_EMPTY:
        case VT_NULL:
            // EMPTY and NULL give empty text rather than no text, so readers treat them as
            // success.
            return std::string();
        case VT_I2:
            return std::to_string(v.iVal);
        case VT_UI1:
            return std::to_string(v.bVal);
        case VT_I4:
            return std::to_string(v.lVal);
        case VT_R4:
            // Single precision is written with 10 significant digits, while doubles and DECIMALs
            // get 20.
            return FormatSignificant(v.fltVal, 10);
        case VT_R8:
            return FormatSignificant(v.dblVal, 20);
        case VT_DATE:
            return FormatOleDate(v.date, dateFormat);
        case VT_BSTR:
            return v.bstrVal;
        case VT_DECIMAL:
            return FormatSignificant(DecimalToDouble(v.decVal), 20);
        case VT_INT:
            return std::to_string(v.lVal);
        default:
            return std::nullopt;
    }
}

std::int64_t DecimalToInteger(const Ado::Decimal& d) {
    std::uint64_t magnitude = d.lo64;
    // Each scale digit is one division by 10, truncating: lo64 12345 with scale 2 gives 123. The
    // loop stops early once the magnitude reaches zero.
    for (int i = 0; i < d.scale && magnitude != 0; ++i) magnitude /= 10;
    auto value = static_cast<std::int64_t>(magnitude);
    return d.sign == 0x80 ? -value : value;
}

namespace {
// The signed members: 16-bit and byte types by their own width, 32-bit ones
// sign-extended, anything else by the payload of the target's width.
template <typename T>
bool ToInteger(const Ado::Variant& v, T& out) {
    using namespace Ado;
    switch (v.vt) {
        case VT_EMPTY:
        case VT_NULL:
            out = 0;
            break;
        case VT_I2:
        // VT_BOOL shares the 16-bit path, so its payload is sign-extended to the target's width.
        case VT_BOOL:
            out = static_cast<T>(v.iVal);
            break;
        case VT_UI1:
            out = v.bVal;
            break;
        case VT_I4:
        case VT_INT:
            out = static_cast<T>(v.lVal);
            break;
        case VT_DECIMAL:
            out = static_cast<T>(DecimalToInteger(v.decVal));
            break;
        default:
            // The payload width is chosen at compile time: the 64-bit target reads llVal and the
            // 32-bit one reads lVal. A type such as VT_R8 therefore yields its raw bits, not its
            // numeric value.
            if constexpr (sizeof(T) == 8)
                out = static_cast<T>(v.llVal);
            else
                out = static_cast<T>(v.lVal);
    }
    return true;
}
}  // namespace

bool VariantToInt64(const Ado::Variant& v, std::int64_t& out) {
    return ToInteger(v, out);
}

bool VariantToInt32(const Ado::Variant& v, std::int32_t& out) {
    return ToInteger(v, out);
}

bool VariantToUInt32(const Ado::Variant& v, std::uint32_t& out) {
    using namespace Ado;
    // Unlike the signed readers, this one lists no 16-bit, byte or boolean case; all of them take
    // the 32-bit payload.
    if (v.vt == VT_EMPTY || v.vt == VT_NULL)
        out = 0;
    else if (v.vt == VT_DECIMAL)
        out = static_cast<std::uint32_t>(DecimalToInteger(v.decVal));
    else
        out = v.ulVal;  // the first 32 bits of the payload
    return true;
}

bool VariantToDouble(const Ado::Variant& v, double& out) {
    using namespace Ado;
    switch (v.vt) {
        case VT_EMPTY:
        case VT_NULL:
            out = 0.0;
            break;
        case VT_I2:
            out = v.iVal;
            break;
        case VT_I4:
        case VT_INT:
            out = v.lVal;
            break;
        case VT_UI1:
            out = v.bVal;
            break;
        case VT_R4:
            out = v.fltVal;
            break;
        case VT_DECIMAL:
            out = DecimalToDouble(v.decVal);
            break;
        default:
            out = v.dblVal;  // VT_R8, and a date's serial day number
    }
    return true;
}

bool VariantToBool(const Ado::Variant& v, bool& out) {
    using namespace Ado;
    if (v.vt == VT_EMPTY || v.vt == VT_NULL) {
        out = false;
        return true;
    }
    // Any other type fails and leaves out unchanged, so an integer field holding 1 does not read
    // as true.
    if (v.vt != VT_BOOL)
        return false;
    out = v.boolVal == kVariantTrue;
    return true;
}
