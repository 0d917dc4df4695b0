/*
 * Wraps one Ado::Parameter. The constructor sets its direction, name, type and size. The GetValue
 * overloads read the value through Read with the shared Variant converters, and the SetValue
 * overloads wrap the value and pass it through Store. Every access catches ComError into the
 * inherited error holder and returns 0, so callers test the result rather than catch.
 */
#include "Server/Ferrowin/database/ADOParameter.h"

#include "Server/Ferrowin/database/VariantText.h"

using namespace Ado;

CADOParameter::CADOParameter(long dataType, long size, long direction, const std::string& name)
    : CADOErrorHolder("CADOParameter Error"),
      m_parameter(Parameter::Create()),
      m_dataType(dataType) {
    m_parameter->SetDirection(direction);
    m_name = name;
    m_parameter->SetName(name);
    m_parameter->SetType(dataType);
    m_parameter->SetSize(size);
}

CADOParameter::~CADOParameter() {
    m_parameter.reset();
    m_name.clear();
}

int CADOParameter::GetValue(std::string& value, const std::string& dateFormat) {
    try {
        // A missing parameter object is reported as kEPointer through the same recording path.
        if (!m_parameter)
            throw ComError(kEPointer, "", "", false);
        std::optional<std::string> text = CommonVariantText(m_parameter->Value(), dateFormat);
        if (!text)
            return 0;  // VT_BOOL, VT_UI4 and the rest have no text here
        value = *text;
        return 1;
    } catch (const ComError& error) {
        RecordComError(error);
        return 0;
    }
}

template <typename T, typename Convert>
int CADOParameter::Read(T& out, Convert convert) {
    try {
        if (!m_parameter)
            throw ComError(kEPointer, "", "", false);
        // The conversion writes to a local, so a type the converter refuses leaves the caller's
        // variable untouched and records no error.
        T result{};
        if (!convert(m_parameter->Value(), result))
            return 0;
        out = result;
        return 1;
    } catch (const ComError& error) {
        RecordComError(error);
        return 0;
    }
}

int CADOParameter::GetValue(std::int32_t& value) {
    return Read(value, VariantToInt32);
}
int CADOParameter::GetValue(std::uint32_t& value) {
    return Read(value, VariantToUInt32);
}
int CADOParameter::GetValue(std::int64_t& value) {
    return Read(value, VariantToInt64);
}
int CADOParameter::GetValue(double& value) {
    return Read(value, VariantToDouble);
}
int CADOParameter::GetValue(bool& value) {
    return Read(value, VariantToBool);
}
int CADOParameter::GetValue(Variant& value) {
    // An unconverted copy, which succeeds whenever reading the value does not throw.
    return Read(value, [](const Variant& v, Variant& out) {
        out = v;
        return true;
    });
}

int CADOParameter::Store(const Variant& value, long width) {
    try {
        if (!m_parameter)
            throw ComError(kEPointer, "", "", false);
        // A size of 0 takes the first stored value's width and keeps it. For example,
        // SetValue("abc") sets the size to 3, and a later SetValue("abcdef") leaves it at 3.
        if (m_parameter->Size() == 0)
            m_parameter->SetSize(width);
        m_parameter->SetValue(value);
        return 1;
    } catch (const ComError& error) {
        RecordComError(error);
        return 0;
    }
}

int CADOParameter::SetValue(const std::string& value) {
    // The width is the string's byte count.
    return Store(Variant::Text(value), static_cast<long>(value.size()));
}
int CADOParameter::SetValue(const char* value) {
    return SetValue(std::string(value ? value : ""));
}
int CADOParameter::SetValue(std::int16_t value) {
    return Store(Variant::I2(value), sizeof value);
}
int CADOParameter::SetValue(std::int32_t value) {
    return Store(Variant::I4(value), sizeof value);
}
int CADOParameter::SetValue(std::int64_t value) {
    return Store(Variant::I8(value), sizeof value);
}
int CADOParameter::SetValue(double value) {
    return Store(Variant::R8(value), sizeof value);
}
int CADOParameter::SetValue(bool value) {
    // The width is 2 because a VARIANT_BOOL occupies two bytes, not sizeof(bool).
    return Store(Variant::Bool(value), sizeof(std::int16_t));  // a VARIANT_BOOL
}
