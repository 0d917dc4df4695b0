// One parameter of a stored procedure call.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Ado/Ado.h"
#include "Server/Ferrowin/database/ADOErrorHolder.h"

class CADOParameter : public CADOErrorHolder {
public:
    // ComError escapes from the constructor.
    CADOParameter(long dataType, long size, long direction, const std::string& name);
    virtual ~CADOParameter();
    CADOParameter(const CADOParameter&) = delete;
    CADOParameter& operator=(const CADOParameter&) = delete;

    // The value as text. Non-zero when converted; 0 for a type without text
    // (the text is then left as it was) or with the error recorded.
    int GetValue(std::string& value, const std::string& dateFormat = "");
    // The value as a number, a boolean or unconverted, by the recordset's
    // rules for its fields. Non-zero when converted; 0 for a type the target
    // cannot take (the output is then left as it was) or with the error
    // recorded.
    int GetValue(std::int32_t& value);
    int GetValue(std::uint32_t& value);
    int GetValue(std::int64_t& value);
    int GetValue(double& value);
    int GetValue(bool& value);
    int GetValue(Ado::Variant& value);

    // Stores a value to pass; a parameter without a size takes the value's
    // width first. Non-zero on success; 0 with the error recorded.
    int SetValue(const std::string& value);
    int SetValue(const char* value);
    int SetValue(std::int16_t value);
    int SetValue(std::int32_t value);
    int SetValue(std::int64_t value);
    int SetValue(double value);
    int SetValue(bool value);

    std::shared_ptr<Ado::Parameter> GetParameter() const { return m_parameter; }
    std::string GetName() const { return m_name; }

private:
    int Store(const Ado::Variant& value, long width);
    template <typename T, typename Convert>
    int Read(T& out, Convert convert);

    std::shared_ptr<Ado::Parameter> m_parameter;
    std::string m_name;
    long m_dataType;
};
