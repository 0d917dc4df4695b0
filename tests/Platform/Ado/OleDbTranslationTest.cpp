// The OLE DB strings of a Windows installation as the ODBC driver gets them:
// every keyword of the mapping, the encryption keywords, and the providers
// ODBC cannot stand in for.
#include <gtest/gtest.h>

#include "Platform/Ado/Odbc/OleDbTranslation.h"

namespace {

TEST(OleDbTranslation, TranslatesEveryKeywordOfTheMapping) {
    const struct {
        const char* oledb;
        const char* odbc;
    } cases[] = {
        // The strings the database layer builds, spaces after each ';'.
        {"Provider=SQLOLEDB.1; Data Source=srv; Initial Catalog=Veyrith; Integrated Security=SSPI;",
         "Driver={D};Server=srv;Database=Veyrith;Trusted_Connection=yes;"},
        {"Provider=SQLOLEDB.1; Data Source=srv; Initial Catalog=Veyrith; User ID=sa; PWD=pw",
         "Driver={D};Server=srv;Database=Veyrith;UID=sa;PWD=pw;"},
        // The other names of each keyword, in the order given.
        {"Provider=SQLOLEDB;Database=db;Server=srv,1433;Password=pw;UID=u",
         "Driver={D};Database=db;Server=srv,1433;PWD=pw;UID=u;"},
        // Letter case and version suffixes of the three SQL Server providers.
        {"provider=sqlncli11;data source=srv", "Driver={D};Server=srv;"},
        {"Provider=MSOLEDBSQL19;Data Source=srv", "Driver={D};Server=srv;"},
        {"Provider=SQLNCLI;Server=srv", "Driver={D};Server=srv;"},
        // What ODBC has no keyword for is dropped.
        {"Provider=SQLOLEDB.1;Persist Security Info=False;Data Source=srv;Application Name=x",
         "Driver={D};Server=srv;"},
        // A value with ';' or braces stays one value.
        {"Provider=SQLOLEDB.1;Data Source=srv;Password={p;w}", "Driver={D};Server=srv;PWD={p;w};"},
        {"Provider=SQLOLEDB.1;User ID=a{b", "Driver={D};UID={a{b};"},
        // MSDASQL: every attribute but the provider, as given.
        {"Provider=MSDASQL.1;DSN=Veyrith;UID=sa;PWD={p;w};Extra=1",
         "DSN=Veyrith;UID=sa;PWD={p;w};Extra=1;"},
        // No provider: an ODBC string already, untouched.
        {"Driver={ODBC Driver 18 for SQL Server};Server=db1;Encrypt=yes",
         "Driver={ODBC Driver 18 for SQL Server};Server=db1;Encrypt=yes"},
    };
    for (const auto& c : cases) {
        std::string odbc;
        EXPECT_TRUE(Ado::TranslateOleDb(c.oledb, "D", &odbc)) << c.oledb;
        EXPECT_EQ(c.odbc, odbc) << c.oledb;
    }
}

// A connection that asks for encryption, or for a certificate check, gets
// it from the ODBC driver too; dropped, the driver's own default would
// decide.
TEST(OleDbTranslation, KeepsTheEncryptionKeywords) {
    const struct {
        const char* keywords;
        const char* odbc;
    } cases[] = {
        {"Use Encryption for Data=True", "Encrypt=yes;"},
        {"Use Encryption for Data=False", "Encrypt=no;"},
        {"Use Encryption for Data=Mandatory", "Encrypt=yes;"},
        {"Use Encryption for Data=Optional", "Encrypt=no;"},
        {"Use Encryption for Data=Strict", "Encrypt=strict;"},
        {"Encrypt=yes", "Encrypt=yes;"},
        {"Trust Server Certificate=True", "TrustServerCertificate=yes;"},
        {"Trust Server Certificate=false", "TrustServerCertificate=no;"},
        {"TrustServerCertificate=no", "TrustServerCertificate=no;"},
        {"Host Name In Certificate=db1.example", "HostNameInCertificate=db1.example;"},
        // A value the driver does not know goes to it as given, to be refused.
        {"Use Encryption for Data=perhaps", "Encrypt=perhaps;"},
        {"Use Encryption for Data=True;Trust Server Certificate=False",
         "Encrypt=yes;TrustServerCertificate=no;"},
    };
    for (const auto& c : cases) {
        std::string odbc;
        EXPECT_TRUE(Ado::TranslateOleDb(std::string("Provider=MSOLEDBSQL;Server=srv;") + c.keywords,
                                        "D", &odbc))
            << c.keywords;
        EXPECT_EQ(std::string("Driver={D};Server=srv;") + c.odbc, odbc) << c.keywords;
    }
}

TEST(OleDbTranslation, RefusesProvidersOdbcCannotStandIn) {
    for (const char* text : {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=logs.mdb",
                             "Provider=OraOLEDB.Oracle;Data Source=orcl", "Provider=;Server=srv",
                             "Provider=XSQLOLEDB;Server=srv"}) {
        std::string odbc = "unchanged";
        EXPECT_FALSE(Ado::TranslateOleDb(text, "D", &odbc)) << text;
        EXPECT_EQ("unchanged", odbc) << text;
    }
}

}  // namespace
