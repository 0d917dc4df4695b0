// The OLE DB to ODBC connection-string translation (see OleDbTranslation.h).
#include "Platform/Ado/Odbc/OleDbTranslation.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/Ado/Provider.h"

namespace Ado {

namespace {

bool Is(const std::string& key, const char* name) {
    return strcasecmp(key.c_str(), name) == 0;
}

// A yes-or-no keyword's value as ODBC spells it: OLE DB says "True" and
// "False"; MSOLEDBSQL's encryption also "Mandatory", "Optional" and
// "Strict". Anything else goes to the driver as given, which refuses it.
std::string YesNo(const std::string& value) {
    if (Is(value, "true") || Is(value, "yes") || Is(value, "mandatory"))
        return "yes";
    if (Is(value, "false") || Is(value, "no") || Is(value, "optional"))
        return "no";
    if (Is(value, "strict"))
        return "strict";
    return Braced(value);
}

// The ODBC attribute for one OLE DB attribute of a SQL Server provider, or
// "" when ODBC has none.
std::string SqlServerAttribute(const ConnectionAttribute& a) {
    const std::string& key = a.key;
    if (Is(key, "Data Source") || Is(key, "Server"))
        return "Server=" + Braced(a.value) + ";";
    if (Is(key, "Initial Catalog") || Is(key, "Database"))
        return "Database=" + Braced(a.value) + ";";
    if (Is(key, "User ID") || Is(key, "UID"))
        return "UID=" + Braced(a.value) + ";";
    if (Is(key, "Password") || Is(key, "PWD"))
        return "PWD=" + Braced(a.value) + ";";
    if (Is(key, "Integrated Security"))
        return "Trusted_Connection=yes;";
    // A connection that asks for encryption never goes out without it.
    if (Is(key, "Use Encryption for Data") || Is(key, "Encrypt"))
        return "Encrypt=" + YesNo(a.value) + ";";
    if (Is(key, "Trust Server Certificate") || Is(key, "TrustServerCertificate"))
        return "TrustServerCertificate=" + YesNo(a.value) + ";";
    if (Is(key, "Host Name In Certificate") || Is(key, "HostNameInCertificate"))
        return "HostNameInCertificate=" + Braced(a.value) + ";";
    return "";
}

}  // namespace

std::string SqlServerDriver() {
    const char* driver = std::getenv("KESTRAFOLD_SQLSERVER_DRIVER");
    return driver && *driver ? driver : "ODBC Driver 18 for SQL Server";
}

std::string Braced(const std::string& value) {
    return value.find_first_of(";{}") == std::string::npos ? value : "{" + value + "}";
}

bool TranslateOleDb(const std::string& text, const std::string& driver, std::string* odbc) {
    std::vector<ConnectionAttribute> attributes = ParseConnectionString(text);
    const std::string* provider = FindAttribute(attributes, "Provider");
    if (!provider) {
        *odbc = text;
        return true;
    }
    auto startsWith = [&](const char* prefix) {
        return strncasecmp(provider->c_str(), prefix, std::strlen(prefix)) == 0;
    };
    std::string out;
    if (startsWith("MSDASQL")) {
        for (const ConnectionAttribute& a : attributes)
            if (!Is(a.key, "Provider"))
                out += a.key + "=" + Braced(a.value) + ";";
    } else if (startsWith("SQLOLEDB") || startsWith("SQLNCLI") || startsWith("MSOLEDBSQL")) {
        out = "Driver={" + driver + "};";
        for (const ConnectionAttribute& a : attributes) out += SqlServerAttribute(a);
    } else {
        return false;
    }
    *odbc = out;
    return true;
}

}  // namespace Ado
