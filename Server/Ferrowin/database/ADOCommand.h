// A stored procedure call on the program's connection.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Ado/Ado.h"
#include "Server/Ferrowin/database/ADOErrorHolder.h"

class CADODatabase;
class CADOParameter;

class CADOCommand : public CADOErrorHolder {
public:
    // ComError escapes from the constructor and from SetTimeout.
    CADOCommand(CADODatabase* database, const std::string& commandText, long commandType);
    virtual ~CADOCommand();
    CADOCommand(const CADOCommand&) = delete;
    CADOCommand& operator=(const CADOCommand&) = delete;

    // Appends the parameter's object; the caller keeps the CADOParameter
    // alive until it has read the value after Execute.
    int AddParameter(CADOParameter* parameter);
    // Creates a Parameter from these properties and the value, sets its
    // precision and scale, and appends it. Non-zero on success; 0 with the
    // error recorded.
    int AddParameter(const std::string& name, long dataType, long direction, long size,
                     std::int32_t value, int precision = 0, int scale = 0);
    int AddParameter(const std::string& name, long dataType, long direction, long size,
                     std::int64_t value, int precision = 0, int scale = 0);
    int AddParameter(const std::string& name, long dataType, long direction, long size,
                     double value, int precision = 0, int scale = 0);
    int AddParameter(const std::string& name, long dataType, long direction, long size, bool value,
                     int precision = 0, int scale = 0);
    int AddParameter(const std::string& name, long dataType, long direction, long size,
                     const std::string& value, int precision = 0, int scale = 0);
    int AddParameter(const std::string& name, long dataType, long direction, long size,
                     const char* value, int precision = 0, int scale = 0);
    void SetTimeout(long seconds);
    void SetText(const std::string& text);
    void SetType(long type);

    // Calls the procedure (always as a stored procedure) under the statement
    // lock. Non-zero on success; 0 with the error recorded, and after E_FAIL
    // the database has reconnected.
    int Execute();

    long GetRecordsAffected() const { return m_recordsAffected; }

private:
    int Append(const std::string& name, long dataType, long direction, long size,
               const Ado::Variant& value, int precision, int scale);

    std::shared_ptr<Ado::Command> m_command;
    long m_commandType;
    long m_recordsAffected = 0;
    std::string m_commandText;
    CADODatabase* m_database;
};
