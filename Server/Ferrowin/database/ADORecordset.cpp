/*
 * Wraps an ADO recordset and command so callers can run a statement on a connection and read typed
 * values from the current row. Open chooses the cursor and command type from the option while
 * holding the shared statement lock. On a ComError it records the error and lets the owning
 * database decide whether to reconnect. Every typed GetFieldValue overload goes through ReadField,
 * which turns a lookup ComError into false, and then through Read, which applies a converter from
 * VariantText. Fields are keyed by a text Variant for a name or a 16-bit integer Variant for an
 * index.
 */
#include "Server/Ferrowin/database/ADORecordset.h"

#include <strings.h>

#include <mutex>

#include "Server/Ferrowin/database/ADODatabase.h"
#include "Server/Ferrowin/database/VariantText.h"

using namespace Ado;

namespace {
// A name key is a text Variant, so the provider looks the column up by name.
Variant Name(const std::string& name) {
    return Variant::Text(name);
}
// An index key is narrowed to 16 bits before it reaches the provider.
Variant Index(int index) {
    return Variant::I2(static_cast<std::int16_t>(index));
}

template <typename T>
T& Require(const std::shared_ptr<T>& object) {
    // A missing shared object becomes a ComError with kEPointer, so the callers' catch blocks
    // handle it like a provider error.
    if (!object)
        throw ComError(kEPointer, "", "", false);
    return *object;
}
}  // namespace

// The recordset and the command exist from construction. Require fails only if a member is later
// replaced by an empty pointer, as a stored-procedure Execute may do.
CADORecordset::CADORecordset() : m_recordset(Recordset::Create()), m_command(Command::Create()) {}

// The database is kept so a failed Open can ask it to reconnect. Its connection becomes the
// default; a null database leaves m_connection empty until an Open supplies one.
CADORecordset::CADORecordset(CADODatabase* database) : CADORecordset() {
    if (database)
        m_connection = database->GetConnection();
    m_database = database;
}

CADORecordset::~CADORecordset() {
    try {
        // Close can throw a ComError through IsOpen or the provider; it is caught here so
        // destruction never throws.
        Close();
    } catch (const ComError&) {
        // Nothing can be reported from a destructor.
    }
}

int CADORecordset::Open(const std::shared_ptr<Connection>& connection, const std::string& source,
                        int option) {
    try {
        // The previous result is closed first so the same recordset object can take the new
        // source.
        if (IsOpen())
            Close();
        // An empty source reruns the stored query, so Open("", option) repeats the last statement.
        if (!source.empty())
            m_query = source;
        // The first connection kept stays. A later call with another connection runs its statement
        // on the argument but leaves m_connection as it was.
        if (!m_connection)
            m_connection = connection;
        // Leading blanks are stripped so the "select " test sees the keyword. For example, "\n
        // SELECT a FROM t" becomes "SELECT a FROM t" and matches without regard to case.
        m_query.erase(0, m_query.find_first_not_of(" \t\r\n"));
        bool isQuery = option == Unspecified && strncasecmp(m_query.c_str(), "select ", 7) == 0;

        // The lock covers the cursor setup and the provider call, and is released on return or
        // throw.
        std::lock_guard<std::mutex> lock(StatementLock());
        Require(m_recordset).SetCursorType(adOpenStatic);
        Require(m_recordset).SetCursorLocation(adUseClient);
        // Query and Unspecified both open a static, optimistic recordset with adCmdUnknown.
        if (isQuery || option == Query || option == Unspecified) {
            m_recordset->Open(m_query, connection, adOpenStatic, adLockOptimistic, adCmdUnknown);
        } else if (option == Table) {
            m_recordset->Open(m_query, connection, adOpenKeyset, adLockOptimistic, adCmdTable);
        } else if (option == StoredProc) {
            // A stored procedure runs through the command on the call's connection. The recordset
            // is replaced by whatever Execute returns.
            Require(m_command).SetActiveConnection(connection);
            m_command->SetCommandText(m_query);
            m_command->SetCommandType(adCmdStoredProc);
            Require(m_connection).SetCursorLocation(adUseClient);
            // A statement without rows gives a closed recordset, never none,
            // so the object stays usable for the next open.
            m_recordset = m_command->Execute(nullptr, adCmdText);
        } else {
            // An option outside the enum opens nothing and returns 0 without recording any error.
            return 0;
        }
        // A null result from Execute counts as failure.
        return m_recordset ? 1 : 0;
    } catch (const ComError& error) {
        // The error is recorded before the database, if any, looks at its code to decide on
        // reconnecting.
        RecordComError(error);
        if (m_database)
            m_database->ReconnectAfter(CADODatabase::Operation::RecordsetOpen, error.Error());
        return 0;
    }
}

int CADORecordset::Open(const std::string& source, int option) {
    return Open(m_connection, source, option);
}

int CADORecordset::OpenTable(const std::string& table) {
    return Open(m_connection, table, Table);
}

// Open requires both objects to exist and neither the connection nor the recordset to report
// adStateClosed. A statement without rows leaves the recordset closed, so it reads as not open.
int CADORecordset::IsOpen() {
    return m_recordset && m_connection && m_connection->State() != adStateClosed &&
                   m_recordset->State() != adStateClosed
               ? 1
               : 0;
}

void CADORecordset::Close() {
    if (!IsOpen())
        return;
    m_recordset->SetSort("");
    m_recordset->Close();
}

// When the provider reports -1, rows are counted by walking the cursor. For three rows that is
// MoveFirst, three MoveNext calls to EOF, count 3, then MoveFirst again. A caller partway through
// the rows is therefore sent back to the first row.
long CADORecordset::GetRecordCount() {
    Recordset& recordset = Require(m_recordset);
    long count = recordset.RecordCount();
    if (count != -1)
        return count;
    count = 0;
    if (!recordset.IsEOF())
        recordset.MoveFirst();
    while (!recordset.IsEOF()) {
        recordset.MoveNext();
        ++count;
    }
    // With no rows the cursor stays at EOF and MoveFirst is skipped.
    if (count != 0)
        recordset.MoveFirst();
    return count;
}

bool CADORecordset::IsEOF() {
    return Require(m_recordset).IsEOF();
}

void CADORecordset::MoveNext() {
    Require(m_recordset).MoveNext();
}

// A ComError from the lookup, including Require's for a missing recordset, is recorded and gives
// false; *value is assigned only on success.
bool CADORecordset::ReadField(const Variant& key, Variant* value) {
    try {
        *value = Require(m_recordset).FieldValue(key);
        return true;
    } catch (const ComError& error) {
        RecordComError(error);
        return false;
    }
}

// Looks the field up and converts it; `convert` returns false for a type the
// target cannot take, which leaves the output unchanged and gives 0.
template <typename T, typename Convert>
int CADORecordset::Read(const Variant& key, T& out, Convert convert) {
    // The value is converted into a temporary, so out changes only when both the lookup and the
    // conversion succeed.
    Variant v;
    if (!ReadField(key, &v))
        return 0;
    T result{};
    if (!convert(v, result))
        return 0;
    out = result;
    return 1;
}

namespace {

// Shared types are tried first; then VT_BOOL gives "T" or "F" and VT_UI4 gives decimal digits. Any
// other type gives no text, so ReadText returns 0 and leaves the string as it was.
std::optional<std::string> ToText(const Variant& v, const std::string& dateFormat) {
    if (std::optional<std::string> text = CommonVariantText(v, dateFormat))
        return text;
    if (v.vt == VT_BOOL)
        return std::string(v.boolVal == kVariantTrue ? "T" : "F");
    if (v.vt == VT_UI4)
        return std::to_string(v.ulVal);
    return std::nullopt;
}

}  // namespace

int CADORecordset::GetFieldValue(const std::string& name, std::int64_t& value) {
    return Read(Name(name), value, VariantToInt64);
}
int CADORecordset::GetFieldValue(const std::string& name, std::int32_t& value) {
    return Read(Name(name), value, VariantToInt32);
}
int CADORecordset::GetFieldValue(int index, std::int32_t& value) {
    return Read(Index(index), value, VariantToInt32);
}
int CADORecordset::GetFieldValue(const std::string& name, std::uint32_t& value) {
    return Read(Name(name), value, VariantToUInt32);
}
int CADORecordset::GetFieldValue(int index, std::uint32_t& value) {
    return Read(Index(index), value, VariantToUInt32);
}
int CADORecordset::GetFieldValue(const std::string& name, double& value) {
    return Read(Name(name), value, VariantToDouble);
}
int CADORecordset::GetFieldValue(int index, double& value) {
    return Read(Index(index), value, VariantToDouble);
}
int CADORecordset::GetFieldValue(const std::string& name, bool& value) {
    return Read(Name(name), value, VariantToBool);
}
int CADORecordset::GetFieldValue(int index, bool& value) {
    return Read(Index(index), value, VariantToBool);
}

int CADORecordset::GetFieldValue(const std::string& name, std::string& value,
                                 const std::string& dateFormat) {
    return ReadText(Name(name), value, dateFormat);
}

int CADORecordset::GetFieldValue(int index, std::string& value, const std::string& dateFormat) {
    return ReadText(Index(index), value, dateFormat);
}

int CADORecordset::ReadText(const Variant& key, std::string& value, const std::string& dateFormat) {
    // The lambda holds dateFormat by reference, which is fine because it runs only inside Read
    // before ReadText returns.
    return Read(key, value, [&](const Variant& v, std::string& out) {
        std::optional<std::string> text = ToText(v, dateFormat);
        if (text)
            out = *text;
        return text.has_value();
    });
}

int CADORecordset::GetFieldValue(const std::string& name, Variant& value) {
    return ReadField(Name(name), &value) ? 1 : 0;
}
int CADORecordset::GetFieldValue(int index, Variant& value) {
    return ReadField(Index(index), &value) ? 1 : 0;
}

int CADORecordset::IsFieldNull(const std::string& name) {
    Variant v;
    // This gives 0 both for a non-NULL field and for a failed lookup; only the recorded error
    // tells the two apart.
    return ReadField(Name(name), &v) && v.vt == VT_NULL ? 1 : 0;
}

int CADORecordset::IsFieldEmpty(const std::string& name) {
    Variant v;
    // EMPTY counts as empty as well as NULL.
    return ReadField(Name(name), &v) && (v.vt == VT_EMPTY || v.vt == VT_NULL) ? 1 : 0;
}
