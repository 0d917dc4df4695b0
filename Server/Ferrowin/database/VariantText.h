// Turning field and parameter values into text and numbers, as the
// recordset's and the parameter's readers do.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Ado/Ado.h"

// Significant digits as _gcvt writes them: fixed notation when the exponent
// allows, exponential otherwise.
std::string FormatSignificant(double value, int digits);

// An OLE date with a strftime-style format ("%Y-%m-%d %H:%M:%S" when empty);
// "Invalid DateTime" outside the representable range.
std::string FormatOleDate(double date, const std::string& format);

// The value of a DECIMAL from the low 32 bits of its mantissa.
double DecimalToDouble(const Ado::Decimal& d);

// The text of a value for the types both string readers share; nothing for
// the types a reader handles itself or refuses.
std::optional<std::string> CommonVariantText(const Ado::Variant& v, const std::string& dateFormat);

// The whole-number value of a DECIMAL: the low 64 bits of its mantissa with
// its sign, the digits after the point dropped. A NUMERIC of scale 0 (an
// identity column, an aggregate of one) reads as its value, as the payload
// of a DECIMAL VARIANT does on Windows.
std::int64_t DecimalToInteger(const Ado::Decimal& d);

// The numeric readers. Empty and NULL give 0; a DECIMAL its whole-number
// value. The signed ones read the 16-bit and byte types by their own width
// (VT_BOOL true gives -1); any other type gives the payload of the target's
// width. They return false only where the
// target cannot take the type (the boolean reader: anything but VT_BOOL),
// leaving `out` unchanged.
bool VariantToInt64(const Ado::Variant& v, std::int64_t& out);
bool VariantToInt32(const Ado::Variant& v, std::int32_t& out);
bool VariantToUInt32(const Ado::Variant& v, std::uint32_t& out);
bool VariantToDouble(const Ado::Variant& v, double& out);
bool VariantToBool(const Ado::Variant& v, bool& out);
