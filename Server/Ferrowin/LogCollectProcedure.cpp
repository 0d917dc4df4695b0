// The stored procedure that runs once after the loads.
#include "Brennick/Helpers.h"
#include "Platform/Ado/Ado.h"
#include "Schema/LogSchema.h"
#include "Server/Ferrowin/EventReport.h"
#include "Server/Ferrowin/LogCollect.h"
#include "Server/Ferrowin/database/ADOCommand.h"
#include "Server/Ferrowin/database/ADOParameter.h"

// Run calls this once, after the loop over the files, and only when at least one file was
// imported. The outer catch covers building the command and its output parameter and reports the
// system error. The inner catch covers the timeout, the call and reading the result, and reports
// the command's own error text.
void CLogCollect::RunUpdateProcedure() {
    try {
        CADOCommand command(&m_db, Schema::kUpdateProcedure, Ado::adCmdStoredProc);
        CADOParameter result(Ado::adChar, 256, Ado::adParamOutput, "strReturn");
        command.AddParameter(&result);
        try {
            command.SetTimeout(m_nSqlSpTimeout);
            int executed = command.Execute();
            // The procedure's own message counts whatever the call returned.
            std::string message;
            // A message that is only white space trims to nothing and is not reported. One call
            // can report both a message and a failure.
            if (result.GetValue(message)) {
                TrimWhiteSpace(message);
                if (!message.empty())
                    ReportLogEvent(EventMessage::ProcedureReturnedError,
                                   EventText(EventMessage::ProcedureReturnedError) + message);
            }
            if (!executed)
                ReportLogEvent(
                    EventMessage::ProcedureFailed,
                    EventText(EventMessage::ProcedureFailed) + command.GetLastErrorText());
        } catch (...) {
            ReportLogEvent(
                EventMessage::ProcedureExecuteException,
                EventText(EventMessage::ProcedureExecuteException) + command.GetLastErrorText());
        }
    } catch (...) {
        ReportLogEventWithSystemError(EventMessage::ProcedurePrepareException,
                                      EventText(EventMessage::ProcedurePrepareException));
    }
}
