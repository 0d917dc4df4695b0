/*
 * Wraps one Ado::Command bound to the database's connection. The constructor sets its text, type
 * and connection, and the AddParameter overloads wrap each value in a Variant of the matching kind
 * and append it through Append. Execute then runs the command under the process-wide statement
 * lock. A ComError from appending or executing is caught, recorded in the inherited error holder
 * and returned as 0. An execution failure also goes to the database, which decides whether to
 * reconnect.
 */
#include "Server/Ferrowin/database/ADOCommand.h"

#include <mutex>

#include "Server/Ferrowin/database/ADODatabase.h"
#include "Server/Ferrowin/database/ADOParameter.h"

using namespace Ado;

CADOCommand::CADOCommand(CADODatabase* database, const std::string& commandText, long commandType)
    : CADOErrorHolder("CADOCommand Error"),
      m_command(Command::Create()),
      m_commandType(commandType),
      m_database(database) {
    m_commandText = commandText;
    m_command->SetCommandText(commandText);
    m_command->SetCommandType(commandType);
    // Without a database the command gets a null connection, and Execute later skips the reconnect
    // step.
    m_command->SetActiveConnection(database ? database->GetConnection() : nullptr);
}

CADOCommand::~CADOCommand() {
    m_command.reset();
    m_commandText.clear();
}

// A null parameter is turned into a kEPointer ComError so that it takes the same recording path
// and returns 0 with that code.
int CADOCommand::AddParameter(CADOParameter* parameter) {
    try {
        if (!parameter)
            throw ComError(kEPointer, "", "", false);
        m_command->AppendParameter(parameter->GetParameter());
        return 1;
    } catch (const ComError& error) {
        RecordComError(error);
        return 0;
    }
}

// Precision and scale are set even when they are the default 0. If any step throws, the new
// parameter is never appended.
int CADOCommand::Append(const std::string& name, long dataType, long direction, long size,
                        const Variant& value, int precision, int scale) {
    try {
        std::shared_ptr<Parameter> parameter =
            m_command->CreateParameter(name, dataType, direction, size, value);
        parameter->SetPrecision(precision);
        parameter->SetNumericScale(scale);
        m_command->AppendParameter(parameter);
        return 1;
    } catch (const ComError& error) {
        RecordComError(error);
        return 0;
    }
}

int CADOCommand::AddParameter(const std::string& name, long dataType, long direction, long size,
                              std::int32_t value, int precision, int scale) {
    return Append(name, dataType, direction, size, Variant::I4(value), precision, scale);
}
int CADOCommand::AddParameter(const std::string& name, long dataType, long direction, long size,
                              std::int64_t value, int precision, int scale) {
    return Append(name, dataType, direction, size, Variant::I8(value), precision, scale);
}
int CADOCommand::AddParameter(const std::string& name, long dataType, long direction, long size,
                              double value, int precision, int scale) {
    return Append(name, dataType, direction, size, Variant::R8(value), precision, scale);
}
int CADOCommand::AddParameter(const std::string& name, long dataType, long direction, long size,
                              bool value, int precision, int scale) {
    return Append(name, dataType, direction, size, Variant::Bool(value), precision, scale);
}
int CADOCommand::AddParameter(const std::string& name, long dataType, long direction, long size,
                              const std::string& value, int precision, int scale) {
    return Append(name, dataType, direction, size, Variant::Text(value), precision, scale);
}
// A null pointer is passed as empty text rather than dereferenced.
int CADOCommand::AddParameter(const std::string& name, long dataType, long direction, long size,
                              const char* value, int precision, int scale) {
    return Append(name, dataType, direction, size, Variant::Text(value ? value : ""), precision,
                  scale);
}

void CADOCommand::SetTimeout(long seconds) {
    m_command->SetCommandTimeout(seconds);
}

void CADOCommand::SetText(const std::string& text) {
    m_command->SetCommandText(text);
    m_commandText = text;
}

void CADOCommand::SetType(long type) {
    m_command->SetCommandType(type);
    m_commandType = type;
}

int CADOCommand::Execute() {
    // Reset before the call so that a failed run reports 0 and not the previous run's count.
    m_recordsAffected = 0;
    Variant affected;
    try {
        // The guard lives inside the try block, so the lock is released during unwinding before
        // the handler records the error and asks for a reconnect.
        std::lock_guard<std::mutex> lock(StatementLock());
        // Always as a stored procedure, whatever type the command was made with.
        m_command->Execute(&affected, adCmdStoredProc);
        // The count is taken only from a VT_I4 result; any other variant type, such as an empty
        // one, gives 0.
        m_recordsAffected = affected.vt == VT_I4 ? affected.lVal : 0;
        return 1;
    } catch (const ComError& error) {
        RecordComError(error);
        // Called only when a database was given; the database itself judges from the code whether
        // a procedure failure means a lost connection.
        if (m_database)
            m_database->ReconnectAfter(CADODatabase::Operation::Procedure, error.Error());
        return 0;
    }
}
