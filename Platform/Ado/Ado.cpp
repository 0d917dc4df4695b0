// The object model: Connection, Recordset, Parameter, Command.
#include "Platform/Ado/Ado.h"

#include <strings.h>

#include "Platform/Ado/Provider.h"

namespace Ado {

namespace {

// Every error raised in this file carries the source "ADODB" and has error information.
[[noreturn]] void Raise(HRESULT hr, const std::string& description) {
    throw ComError(hr, description, "ADODB");
}

}  // namespace

// ------------------------------------------------------------ Connection

std::shared_ptr<Connection> Connection::Create() {
    // The constructor is private, so connections exist only inside a shared_ptr; Execute relies on
    // this for shared_from_this.
    return std::shared_ptr<Connection>(new Connection());
}

Connection::~Connection() = default;

void Connection::Open(const std::string& connectionString, const std::string& userId,
                      const std::string& password, long) {
    // The options argument is ignored. The timeout is read under the lock so the provider gets the
    // value in force when Open began.
    long timeout = 0;
    {
        std::lock_guard<std::mutex> lock(m_sessionLock);
        if (m_session)
            Raise(kAdoObjectOpen, "Operation is not allowed when the object is open.");
        timeout = m_connectionTimeout;
    }
    // The provider connects outside the lock: a slow server must not hold up
    // a thread that only asks for the State.
    std::shared_ptr<IProviderSession> session =
        ChooseProvider(connectionString)(connectionString, userId, password, timeout);
    std::lock_guard<std::mutex> lock(m_sessionLock);
    // The check is repeated because another thread may have opened the connection while the
    // provider was connecting; throwing here drops the new session.
    if (m_session)
        Raise(kAdoObjectOpen, "Operation is not allowed when the object is open.");
    m_session = std::move(session);
    // Each open gets a new number, so recordsets made on an earlier session read as closed even
    // after a reopen.
    ++m_opening;
}

void Connection::Close() {
    std::shared_ptr<IProviderSession> closing;
    {
        std::lock_guard<std::mutex> lock(m_sessionLock);
        if (!m_session)
            Raise(kAdoObjectClosed, "Operation is not allowed when the object is closed.");
        // The session leaves m_session under the lock, but `closing` is released only when the
        // function returns, after the lock is gone, so session teardown never runs while holding
        // it.
        closing = std::move(m_session);
    }
    // A statement still running on the session holds its own reference; the
    // session ends when the last of them lets go.
}

long Connection::State() const {
    std::lock_guard<std::mutex> lock(m_sessionLock);
    return m_session ? adStateOpen : adStateClosed;
}

std::shared_ptr<IProviderSession> Connection::Session(std::uint64_t* opening) {
    std::lock_guard<std::mutex> lock(m_sessionLock);
    if (!m_session)
        Raise(kAdoConnectionUnusable,
              "The connection cannot be used to perform this operation. It is either closed or "
              "invalid in this context.");
    // The number is read in the same locked step as the session, so it always belongs to the
    // session returned.
    if (opening)
        *opening = m_opening;
    return m_session;
}

bool Connection::IsOpenSince(std::uint64_t opening) const {
    std::lock_guard<std::mutex> lock(m_sessionLock);
    // A recordset made on open 1 stays open until Close; after Close and Open the counter is 2, so
    // IsOpenSince(1) is false.
    return m_session && m_opening == opening;
}

std::shared_ptr<Recordset> Connection::Execute(const std::string& commandText,
                                               Variant* recordsAffected, long options) {
    long affected = -1;
    std::uint64_t opening = 0;
    // Session throws when the connection is closed. The reference it returns keeps the session
    // alive for this statement even if another thread closes the connection meanwhile.
    std::optional<ResultSet> rows =
        Session(&opening)->Execute(commandText, m_commandTimeout, &affected);
    // The count is filled before the options are looked at and is narrowed to 32 bits; it stays -1
    // unless the provider sets it.
    if (recordsAffected)
        *recordsAffected = Variant::I4(static_cast<std::int32_t>(affected));
    // Rows produced under adExecuteNoRecords are discarded; no other option bit is examined.
    if ((options & adExecuteNoRecords) || !rows)
        return nullptr;
    std::shared_ptr<Recordset> recordset = Recordset::Create();
    // A static cursor makes RecordCount report the row count for these recordsets.
    recordset->Attach(std::make_unique<ResultSet>(std::move(*rows)), adOpenStatic,
                      shared_from_this(), opening);
    return recordset;
}

void Connection::SetCommandTimeout(long seconds) {
    // Zero is accepted; only negative values throw.
    if (seconds < 0)
        Raise(kAdoInvalidArgument, "CommandTimeout must not be negative.");
    m_commandTimeout = seconds;
}

void Connection::SetConnectionTimeout(long seconds) {
    if (seconds < 0)
        Raise(kAdoInvalidArgument, "ConnectionTimeout must not be negative.");
    // The value only reaches the provider at the next Open, so changing it while open is refused.
    std::lock_guard<std::mutex> lock(m_sessionLock);
    if (m_session)
        Raise(kAdoObjectOpen, "Operation is not allowed when the object is open.");
    m_connectionTimeout = seconds;
}

void Connection::SetCursorLocation(long location) {
    // Only adUseServer and adUseClient are accepted.
    if (location != adUseServer && location != adUseClient)
        Raise(kAdoInvalidArgument, "Invalid cursor location.");
    m_cursorLocation = location;
}

// ------------------------------------------------------------- Recordset

std::shared_ptr<Recordset> Recordset::Create() {
    return std::shared_ptr<Recordset>(new Recordset());
}

void Recordset::Open(const std::string& source, const std::shared_ptr<Connection>& connection,
                     long cursorType, long, long options) {
    // State also checks the connection, so a recordset whose connection has since closed or
    // reopened can be opened again.
    if (State() == adStateOpen)
        Raise(kAdoObjectOpen, "Operation is not allowed when the object is open.");
    m_rows.reset();  // rows of a connection closed since: the recordset was closed with it
    if (!connection)
        Raise(kAdoConnectionUnusable, "The connection cannot be used.");
    std::string sql = source;
    // adCmdTable turns a table name into a SELECT of all its columns; the lock type and the other
    // option bits are ignored.
    if (options & adCmdTable)
        sql = "SELECT * FROM " + source;
    long affected = -1;
    std::uint64_t opening = 0;
    std::optional<ResultSet> rows =
        connection->Session(&opening)->Execute(sql, connection->CommandTimeout(), &affected);
    // A statement without rows runs and leaves the recordset closed.
    if (rows)
        Attach(std::make_unique<ResultSet>(std::move(*rows)), cursorType, connection, opening);
}

void Recordset::Attach(std::unique_ptr<ResultSet> rows, long cursorType,
                       const std::shared_ptr<Connection>& connection, std::uint64_t opening) {
    // Attaching starts again at the first row. The connection is held weakly, so a recordset never
    // keeps its connection alive.
    m_rows = std::move(rows);
    m_position = 0;
    m_cursorType = cursorType;
    m_connection = connection;
    m_opening = opening;
}

long Recordset::State() const {
    if (!m_rows)
        return adStateClosed;
    std::shared_ptr<Connection> connection = m_connection.lock();
    // A destroyed connection and a different open number both read as closed.
    return connection && connection->IsOpenSince(m_opening) ? adStateOpen : adStateClosed;
}

const ResultSet& Recordset::Rows() const {
    // Every reader goes through here, so each of them throws kAdoObjectClosed on a closed
    // recordset.
    if (State() != adStateOpen)
        Raise(kAdoObjectClosed, "Operation is not allowed when the object is closed.");
    return *m_rows;
}

void Recordset::Close() {
    // Called only for its check, so closing a closed recordset throws.
    Rows();
    m_rows.reset();
}

void Recordset::SetSort(const std::string&) {}

long Recordset::RecordCount() const {
    const ResultSet& rows = Rows();
    // Only a forward-only cursor with server location hides the count; setting client location
    // makes even a forward-only cursor report its rows.
    if (m_cursorType == adOpenForwardOnly && m_cursorLocation != adUseClient)
        return -1;
    return static_cast<long>(rows.rows.size());
}

bool Recordset::IsEOF() const {
    return m_position >= Rows().rows.size();
}

void Recordset::MoveFirst() {
    Rows();
    m_position = 0;
}

void Recordset::MoveNext() {
    // Refusing at EOF keeps m_position from ever passing the row count.
    if (IsEOF())
        Raise(kAdoNoCurrentRecord, "Either BOF or EOF is True.");
    ++m_position;
}

Variant Recordset::FieldValue(const Variant& nameOrIndex) const {
    const ResultSet& rows = Rows();
    long index = -1;
    // Names match regardless of case and the first match wins. A type other than VT_BSTR, VT_I2 or
    // VT_I4 leaves the index at -1, which is reported as not found.
    if (nameOrIndex.vt == VT_BSTR) {
        for (size_t i = 0; i < rows.names.size(); ++i)
            if (strcasecmp(rows.names[i].c_str(), nameOrIndex.bstrVal.c_str()) == 0) {
                index = static_cast<long>(i);
                break;
            }
    } else if (nameOrIndex.vt == VT_I2) {
        index = nameOrIndex.iVal;
    } else if (nameOrIndex.vt == VT_I4) {
        index = nameOrIndex.lVal;
    }
    if (index < 0 || index >= static_cast<long>(rows.names.size()))
        Raise(kAdoItemNotFound,
              "Item cannot be found in the collection corresponding to the "
              "requested name or ordinal.");
    // The field is checked before the row, so a bad name is reported as not found even at EOF.
    if (m_position >= rows.rows.size())
        Raise(kAdoNoCurrentRecord,
              "Either BOF or EOF is True, or the current record has been "
              "deleted.");
    return rows.rows[m_position][static_cast<size_t>(index)];
}

// ------------------------------------------------------------- Parameter

std::shared_ptr<Parameter> Parameter::Create() {
    return std::shared_ptr<Parameter>(new Parameter());
}

void Parameter::SetSize(long size) {
    if (size < 0)
        Raise(kAdoInvalidArgument, "Parameter size must not be negative.");
    m_size = size;
}

void Parameter::SetDirection(long direction) {
    // Accepts 0 through adParamReturnValue (4).
    if (direction < 0 || direction > adParamReturnValue)
        Raise(kAdoInvalidArgument, "Invalid parameter direction.");
    m_direction = direction;
}

// --------------------------------------------------------------- Command

std::shared_ptr<Command> Command::Create() {
    return std::shared_ptr<Command>(new Command());
}

void Command::SetCommandTimeout(long seconds) {
    if (seconds < 0)
        Raise(kAdoInvalidArgument, "CommandTimeout must not be negative.");
    m_timeout = seconds;
}

void Command::SetActiveConnection(const std::shared_ptr<Connection>& connection) {
    // A null connection is accepted here; Execute then raises kAdoConnectionUnusable.
    m_connection = connection;
}

void Command::AppendParameter(const std::shared_ptr<Parameter>& parameter) {
    if (!parameter)
        Raise(kEPointer, "No parameter.");
    m_parameters.push_back(parameter);
}

std::shared_ptr<Parameter> Command::CreateParameter(const std::string& name, long type,
                                                    long direction, long size,
                                                    const Variant& value) {
    std::shared_ptr<Parameter> parameter = Parameter::Create();
    // The setters validate in this order, so a bad direction throws before a negative size, and no
    // parameter is returned on failure.
    parameter->SetName(name);
    parameter->SetType(type);
    parameter->SetDirection(direction);
    parameter->SetSize(size);
    parameter->SetValue(value);
    return parameter;
}

std::shared_ptr<Recordset> Command::Execute(Variant* recordsAffected, long options) {
    if (!m_connection)
        Raise(kAdoConnectionUnusable, "The command has no connection.");
    long affected = -1;
    std::uint64_t opening = 0;
    // The session is taken before any work, so a closed connection throws at once. Holding it lets
    // the session outlive a Close from another thread during the call.
    std::shared_ptr<IProviderSession> session = m_connection->Session(&opening);
    std::shared_ptr<Recordset> recordset = Recordset::Create();
    // Only the adCmdStoredProc bit of `options` is checked; the command's own type property is not
    // used.
    if (options & adCmdStoredProc) {
        std::vector<ProcedureParameter> params;
        for (const auto& p : m_parameters)
            params.push_back({p->Name(), p->Type(), p->Size(), p->Direction(), p->Value()});
        session->CallProcedure(m_text, params, m_timeout, &affected);
        // Only parameters that are not pure inputs get their values written back.
        for (size_t i = 0; i < params.size(); ++i)
            if (params[i].direction != adParamInput)
                m_parameters[i]->SetValue(params[i].value);
        if (recordsAffected)
            *recordsAffected = Variant::I4(static_cast<std::int32_t>(affected));
        // On this path the recordset is never attached, so it is returned closed.
        return recordset;
    }
    std::optional<ResultSet> rows = session->Execute(m_text, m_timeout, &affected);
    if (recordsAffected)
        *recordsAffected = Variant::I4(static_cast<std::int32_t>(affected));
    // A statement without rows leaves the returned recordset closed.
    if (rows)
        recordset->Attach(std::make_unique<ResultSet>(std::move(*rows)), adOpenStatic, m_connection,
                          opening);
    return recordset;
}

}  // namespace Ado
