// The OLE DB to ODBC translation on any text: a string without a provider
// passes untouched; a SQL Server provider's gives the driver first and only
// the ODBC keywords of the mapping; MSDASQL's keeps every key but the
// provider, in order; any other provider is refused.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "Platform/Ado/Odbc/OleDbTranslation.h"
#include "Platform/Ado/Provider.h"

namespace {

// Ends the process when a check fails, so the fuzzer records the current input as a crash.
void Require(bool condition) {
    if (!condition)
        std::abort();
}

// Compares only as many bytes as the prefix has, ignoring case, so "sqloledb.1" counts as
// "SQLOLEDB"; a shorter text differs at its NUL and does not match.
bool StartsWith(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::char_traits<char>::length(prefix)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string driver = "ODBC Driver 18 for SQL Server";
    // The sentinel shows whether a refused translation left the output string untouched.
    std::string odbc = "unset";
    const bool translated = Ado::TranslateOleDb(text, driver, &odbc);

    const auto in = Ado::ParseConnectionString(text);
    const std::string* provider = Ado::FindAttribute(in, "Provider");
    // With no Provider key, the translation must succeed and hand back the input byte for byte.
    if (!provider) {
        Require(translated && odbc == text);
        return 0;
    }
    const bool sqlServer = StartsWith(*provider, "SQLOLEDB") || StartsWith(*provider, "SQLNCLI") ||
                           StartsWith(*provider, "MSOLEDBSQL");
    const bool msdasql = StartsWith(*provider, "MSDASQL");
    // Success is required exactly for the recognised provider families; every other provider must
    // be refused.
    Require(translated == (sqlServer || msdasql));
    if (!translated) {
        Require(odbc == "unset");
        return 0;
    }
    const auto out = Ado::ParseConnectionString(odbc);
    // For MSDASQL, the output keys must be the input keys in the same order, minus Provider in any
    // letter case, with nothing extra; values are not compared. For example,
    // "Provider=MSDASQL;DSN=a;UID=b" must yield the keys DSN and UID.
    if (msdasql) {
        std::size_t next = 0;
        for (const Ado::ConnectionAttribute& a : in) {
            if (strcasecmp(a.key.c_str(), "Provider") == 0)
                continue;
            Require(next < out.size() && out[next].key == a.key);
            ++next;
        }
        Require(next == out.size());
        return 0;
    }
    // These are the only keys a SQL Server translation may emit after the driver, compared with
    // case.
    static const std::set<std::string> kKeys = {"Server",
                                                "Database",
                                                "UID",
                                                "PWD",
                                                "Trusted_Connection",
                                                "Encrypt",
                                                "TrustServerCertificate",
                                                "HostNameInCertificate"};
    Require(!out.empty() && out[0].key == "Driver" && out[0].value == driver);
    // Each input attribute may yield at most one output attribute, and the Driver adds the one
    // extra.
    Require(out.size() <= in.size() + 1);
    for (std::size_t i = 1; i < out.size(); ++i) Require(kKeys.count(out[i].key) == 1);
    return 0;
}
