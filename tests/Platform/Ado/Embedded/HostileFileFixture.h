// The fixture of the tests of the embedded database under odd and hostile
// data files: a database in a temporary folder, rows and records to write,
// and the load statement.
#pragma once
#include <gtest/gtest.h>

#include "Platform/Ado/Provider.h"
#include "Server/Ferrowin/database/ADODatabase.h"
#include "Server/Ferrowin/database/ADORecordset.h"
#include "tests/Support/ParamName.h"
#include "tests/Support/TempDir.h"
#include "tools/LogGenerator.h"

// VY_FileOptLog: LogID, LogDate, ComputerName, UserName, DomainName,
// Operation, FileName, DestFileName, FileSize (BIGINT), DriveType (INT),
// ApplicationName (VARCHAR(260)).
inline std::string Row(const std::string& date = "2026/12/01 10:00:00",
                       const std::string& size = "1", const std::string& drive = "0",
                       const std::string& application = "app.exe") {
    const std::string s = "\xFE";
    return "0" + s + date + s + "PC-1" + s + "user" + s + "DOM" + s + "Copy" + s + "a.txt" + s +
           "b.txt" + s + size + s + drive + s + application;
}

// Text as stored: 0xFE of code page 932 is U+F8F2 in UTF-8.
inline std::string Stored(std::string text) {
    for (size_t at; (at = text.find('\xFE')) != std::string::npos;)
        text.replace(at, 1, "\xEF\xA3\xB2");
    return text;
}

inline std::string Records(int n, const std::string& terminator = "\r\n") {
    Sample::CLogGenerator generator(3);
    std::string text;
    for (int row = 1; row <= n; ++row)
        text += generator.Record(0, static_cast<std::uint64_t>(row)) + terminator;
    return text;
}

inline std::string Statement(const std::string& path, long maxErrors,
                             const std::string& rowTerminator = "\\n",
                             const std::string& fieldTerminator = "0xfe") {
    return "BULK INSERT VY_FileOptLog FROM '" + path + "' WITH ( FIELDTERMINATOR = '" +
           fieldTerminator + "', ROWTERMINATOR = '" + rowTerminator +
           "',MAXERRORS = " + std::to_string(maxErrors) + " )";
}

class HostileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(1, m_db.Open(ConnectionString())) << m_db.GetLastErrorText();
    }
    std::string ConnectionString() const {
        return "Provider=Embedded;Data Source=" + (m_dir / "veyrith.db");
    }
    std::string Write(const std::string& name, const std::string& content) {
        WriteFile(m_dir / name, content);
        return m_dir / name;
    }
    long Count() {
        CADORecordset rs(&m_db);
        std::int32_t value = -1;
        if (!rs.Open("SELECT COUNT(*) AS n FROM VY_FileOptLog"))
            return -2;
        rs.GetFieldValue("n", value);
        return value;
    }
    std::string Text(const std::string& sql) {
        CADORecordset rs(&m_db);
        std::string value = "<none>";
        if (rs.Open(sql) && rs.GetRecordCount() != 0)
            rs.GetFieldValue("v", value);
        return value;
    }
    // Runs a statement on a session of its own, so that the provider's
    // ComError is seen whole (the layer keeps 512 characters of its text).
    Ado::ComError Failure(const std::string& sql, long timeoutSeconds = 30) {
        auto session = Ado::OpenEmbeddedSession(ConnectionString(), "", "", 15);
        long affected = 0;
        try {
            session->Execute(sql, timeoutSeconds, &affected);
        } catch (const Ado::ComError& error) {
            return error;
        }
        ADD_FAILURE() << "no failure for " << sql;
        return Ado::ComError(0, "", "");
    }

    CTempDir m_dir;
    CADODatabase m_db;
};
