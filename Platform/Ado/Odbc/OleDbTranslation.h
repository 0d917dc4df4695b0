// The OLE DB connection strings of a Windows installation, translated to
// ODBC: MSDASQL's attributes go to the driver manager as they are, and a SQL
// Server provider's keywords are renamed for the ODBC driver for SQL Server.
#pragma once
#include <string>

namespace Ado {

// The ODBC driver for SQL Server that OLE DB strings are translated to:
// KESTRAFOLD_SQLSERVER_DRIVER, or "ODBC Driver 18 for SQL Server".
std::string SqlServerDriver();

// `value` as an ODBC attribute value: in braces when it holds ';', '{' or
// '}'.
std::string Braced(const std::string& value);

// Translates `text` for `driver`. A string without "Provider" is returned as
// it is. SQLOLEDB, SQLNCLI and MSOLEDBSQL (any version suffix, letter case
// ignored): "Driver={<driver>};" and, in the order given, Server, Database,
// UID, PWD, Trusted_Connection=yes, Encrypt, TrustServerCertificate and
// HostNameInCertificate from their OLE DB names; other keywords are dropped.
// MSDASQL: every attribute but "Provider". False for any other provider,
// which ODBC cannot stand in for.
bool TranslateOleDb(const std::string& text, const std::string& driver, std::string* odbc);

}  // namespace Ado
