// The collector's file rules on the fake platform: kinds from base names,
// the install-software rewrite, where a file ends when moves fail, and the
// settings files and folders. The branches a real file system cannot be made
// to take.
#include <gtest/gtest.h>

#include <functional>

#include "Server/Ferrowin/EventReport.h"
#include "Server/Ferrowin/InstallSoftwareFilter.h"
#include "Server/Ferrowin/LogCollect.h"
#include "tests/Server/Ferrowin/CollectFakeFixture.h"

namespace {

// A kind is chosen from the base name alone: the prefix must start the name and matches in any
// case, the extension must be exactly ".csv" in any case, and a folder that carries a kind's name
// does not count.
TEST_F(CollectFake, KindsFromTheBaseName) {
    CEventBinding events(m_fake.Get());
    CLogCollect collect(m_fake.Get(), events);
    // A backslash separates only on Windows; on Linux it is part of a name.
    const bool windows = Platform::PathSeparator() == '\\';
    const struct {
        const char* path;
        LogKind kind;
    } cases[] = {
        {"/in/FileLogFile_PC1.csv", 0},
        {"/in/fILELOGfILE_pc1.CSV", 0},
        {"C:\\in\\MailLogFile.csv", windows ? 1 : -1},
        {"C:\\in/sub\\URLLogFile_1.csv", windows ? 2 : -1},
        {"/in/URLLogFile_a\\b.csv", 2},
        {"/in/x_MailLogFile.csv", -1},
        {"/in/FileLogFile_1.csvx", -1},
        {"/in/FileLogFile_1.txt", -1},
        {"/in/AsInstallSoftwareLogFile/notes.csv", -1},
        {"/in/LogonLogFile.csv", 16},
        {"/in/AsPrinterLogFile.csv", 15},
        {"csv", -1},
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.kind, collect.GetLogKind(c.path)) << c.path;
    // A null path is answered with -1, the same as an unknown name.
    EXPECT_EQ(-1, collect.GetLogKind(nullptr));
}

// A date needs a four-digit year, a two-digit month and a two-digit day separated by '/', and that
// day must exist in the calendar: 2000/02/29 passes and 1900/02/29 fails. A time may follow after
// a space, but a third digit in the day fails.
TEST_F(CollectFake, DatesOfTheInstallSoftwareLog) {
    CEventBinding events(m_fake.Get());
    CLogCollect collect(m_fake.Get(), events);
    const struct {
        const char* text;
        int valid;
    } cases[] = {
        {"2008/02/29", 1}, {"2000/02/29", 1}, {"2008/01/15 10:20:30", 1}, {"2008/12/31", 1},
        {"2007/02/29", 0}, {"1900/02/29", 0}, {"2008/13/01", 0},          {"2008/04/31", 0},
        {"0000/01/01", 0}, {"2008/1/15", 0},  {"2008-01-15", 0},          {"", 0},
        {"2008/00/10", 0}, {"2008/01/00", 0}, {"2008/01/155", 0},         {"2008/01/1", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.valid, collect.IsValidDate(c.text)) << c.text;
    // A null text is answered 0.
    EXPECT_EQ(0, collect.IsValidDate(nullptr));
}

// Joins fields with the 0xFE byte and puts none after the last field.
std::string Line(std::vector<std::string> fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\xFE" : "") + fields[i];
    return line;
}

// Builds a 15-field line whose date sits at index 10, the field the rewrite checks.
std::string Fields15(const std::string& date, const std::string& last = "last") {
    return Line({"1", "2008/01/01 10:00:00", "PC", "user", "A", "B", "C", "D", "E", "F", date, "G",
                 "H", "I", last});
}

// The cases show that an invalid date field is emptied and a valid one kept, that a lone LF
// becomes CR LF, that a last line without an end stays without one, that lines of fewer fields
// pass untouched and that fields past the fifteenth are kept.
TEST_F(CollectFake, InstallSoftwareRewrite) {
    // A 5000-byte field is an invalid date and is emptied, while a line with a valid date and a
    // 3000-byte last field must come out byte for byte.
    const std::string longField(5000, 'w');
    const std::string longLine = Fields15("2008/02/29", std::string(3000, 'z'));
    const struct {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"valid date kept, CR LF kept", Fields15("2008/02/29") + "\r\n",
         Fields15("2008/02/29") + "\r\n"},
        {"invalid date emptied", Fields15("2007/02/29") + "\r\n", Fields15("") + "\r\n"},
        {"LF alone becomes CR LF", Fields15("2008/01/15") + "\n", Fields15("2008/01/15") + "\r\n"},
        {"last line without an end keeps none", Fields15("bad") + "\r\n" + Fields15("x"),
         Fields15("") + "\r\n" + Fields15("")},
        {"long fields and lines stay whole", Fields15(longField) + "\r\n" + longLine + "\r\n",
         Fields15("") + "\r\n" + longLine + "\r\n"},
        {"short lines get no separator", Line({"1", "2", "3"}) + "\r\n",
         Line({"1", "2", "3"}) + "\r\n"},
        {"more fields stay apart",
         Fields15("bad") + "\xFE"
                           "extra\r\n",
         Fields15("") + "\xFE"
                        "extra\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.PutFile("/in/AsInstallSoftwareLogFile_1.csv", c.before);
        // A new binding and collector for each case, so that no state is carried from one file
        // into the next.
        CEventBinding events(m_fake.Get());
        CLogCollect collect(m_fake.Get(), events);
        collect.PrepareInstallSoftwareLog("/in/AsInstallSoftwareLogFile_1.csv");
        EXPECT_EQ(c.after, m_fake.FileContent("/in/AsInstallSoftwareLogFile_1.csv"));
        // The ".COPY" working file must be gone after a successful rewrite.
        EXPECT_FALSE(m_fake.HasFile("/in/AsInstallSoftwareLogFile_1.csv.COPY"));
    }
}

// The rewrite streams: cut into pieces of any size (a CR LF, a separator or
// a date split between two pieces), the file comes out as it does whole, and
// a file that needs no change is reported unchanged.
TEST_F(CollectFake, InstallSoftwareRewriteInPiecesMatchesTheWholeRewrite) {
    CEventBinding events(m_fake.Get());
    CLogCollect collect(m_fake.Get(), events);
    auto isValid = [&](const char* text) { return collect.IsValidDate(text); };
    // A fresh filter is fed the content in slices of `piece`, and Finish flushes whatever it still
    // holds, such as a last line without an end.
    auto rewrite = [&](const std::string& content, std::size_t piece, bool* changed) {
        CInstallSoftwareFilter filter(isValid);
        std::string out;
        for (std::size_t at = 0; at < content.size(); at += piece)
            filter.Take(content.data() + at, std::min(piece, content.size() - at), &out);
        filter.Finish(&out);
        *changed = filter.Changed();
        return out;
    };
    const struct {
        std::string content;
        bool changes;
    } cases[] = {
        {Fields15("2008/02/29") + "\r\n" + Fields15("2008/02/29 10:20:30.123456789") + "\r\n",
         false},
        {Fields15("2008/01/155") + "\r\n" + Fields15("2008/01/15") + "\n", true},
        {Fields15("bad\rdate") + "\r\r\n" + Fields15("2000/02/29") + "\r", true},
        {Fields15(std::string(100, '7')) + "\r\n" +
             Fields15("2008/02/2\x00"
                      "9") +
             "\r\n",
         true},
        {Fields15("2008/12/31" + std::string(3000, 'q')) + "\xFE\xFE\r\n\r\n\n", true},
        {"\r\n\r\n\xFE\xFE\xFE", false},
    };
    for (const auto& c : cases) {
        bool wholeChanged = false;
        // With the whole content as one piece, the loop makes a single Take call; this gives the
        // reference output for the case.
        std::string whole = rewrite(c.content, c.content.size(), &wholeChanged);
        EXPECT_EQ(c.changes, wholeChanged) << c.content;
        // The Changed flag must agree with an actual comparison of the output against the input.
        EXPECT_EQ(c.changes, whole != c.content);
        // Pieces of 1 and 2 split every CR LF and every date, while 16, 17 and 64 cut the long
        // lines at shifting points.
        for (std::size_t piece : {1, 2, 3, 5, 11, 16, 17, 64}) {
            bool changed = false;
            EXPECT_EQ(whole, rewrite(c.content, piece, &changed)) << "pieces of " << piece;
            EXPECT_EQ(wholeChanged, changed) << "pieces of " << piece;
        }
    }
}

// Unlike GetLogKind, the choice here matches the name case-sensitively and over the whole path:
// the lowercase file is left as it was, while a file under a folder named AsInstallSoftwareLogFile
// is rewritten.
TEST_F(CollectFake, InstallSoftwareRewriteChoosesItsFilesAndKeepsThemOnFailure) {
    CEventBinding events(m_fake.Get());
    CLogCollect collect(m_fake.Get(), events);
    const std::string bad = Fields15("2008/13/01") + "\r\n";
    // The path test is exact and looks at folders too.
    m_fake.PutFile("/in/asinstallsoftwarelogfile_1.csv", bad);
    m_fake.PutFile("/in/AsInstallSoftwareLogFile/FileLogFile_1.csv", bad);
    collect.PrepareInstallSoftwareLog("/in/asinstallsoftwarelogfile_1.csv");
    collect.PrepareInstallSoftwareLog("/in/AsInstallSoftwareLogFile/FileLogFile_1.csv");
    EXPECT_EQ(bad, m_fake.FileContent("/in/asinstallsoftwarelogfile_1.csv"));
    EXPECT_EQ(Fields15("") + "\r\n",
              m_fake.FileContent("/in/AsInstallSoftwareLogFile/FileLogFile_1.csv"));

    // A failed replace leaves the original whole and says so.
    m_fake.PutFile("/in/AsInstallSoftwareLogFile_2.csv", bad);
    // The replace step fails with kDiskFull, and stderr is captured so that the messages can be
    // compared.
    m_fake.FailCall(FakeCall::ReplaceContent, "", kDiskFull, 1);
    testing::internal::CaptureStderr();
    collect.PrepareInstallSoftwareLog("/in/AsInstallSoftwareLogFile_2.csv");
    collect.PrepareInstallSoftwareLog("/in/AsInstallSoftwareLogFile_missing.csv");
    m_fake.PutFile("/in/AsInstallSoftwareLogFile_empty.csv", "");
    collect.PrepareInstallSoftwareLog("/in/AsInstallSoftwareLogFile_empty.csv");
    // A missing file is reported as an open error on the original path, while the failed rewrite
    // and the empty file are both reported as I/O errors on their ".COPY" paths.
    EXPECT_EQ(
        "I/O error: /in/AsInstallSoftwareLogFile_2.csv.COPY\n"
        "file open error: /in/AsInstallSoftwareLogFile_missing.csv\n"
        "I/O error: /in/AsInstallSoftwareLogFile_empty.csv.COPY\n",
        testing::internal::GetCapturedStderr());
    // After the failure the original file keeps its invalid date, and the empty file stays empty.
    EXPECT_EQ(bad, m_fake.FileContent("/in/AsInstallSoftwareLogFile_2.csv"));
    EXPECT_EQ("", m_fake.FileContent("/in/AsInstallSoftwareLogFile_empty.csv"));
}

// Where an imported or failed file ends when the moves fail.
TEST_F(CollectFake, RelocationWhenMovesFail) {
    // Each case sets up a fresh fake with its own settings text and faults, scripts the load's
    // outcome, and then checks the import's result, the ids of the events in order, and where the
    // file ended up.
    const std::string kSettings = "/opt/kf/Setting/KFSettings.ini";
    const struct {
        const char* name;
        std::int64_t after;  // 6: imported, 5: not
        int result;
        const char* ini;
        std::function<void(CFakePlatform&)> faults;
        std::vector<std::string> events;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"imported, no backup folder: deleted",
         6,
         1,
         "",
         [](CFakePlatform&) {},
         {},
         {},
         {"/in/FileLogFile_1.csv"}},
        {"imported, relative backup joined to InstallPath",
         6,
         1,
         "[LOG_SETTINGS]\nIMPORT_BACKUP_PATH=bk\n",
         [](CFakePlatform& f) { f.PutFolder("/opt/kf/bk"); },
         {},
         {"/opt/kf/bk/FileLogFile_1.csv"},
         {"/in/FileLogFile_1.csv"}},
        {"imported, delete fails",
         6,
         1,
         "",
         [](CFakePlatform& f) { f.FailCall(FakeCall::RemoveFile, "", kSharingViolation); },
         {"050601"},
         {"/in/FileLogFile_1.csv"},
         {}},
        {"imported, backup folder missing: .err",
         6,
         1,
         "[LOG_SETTINGS]\nIMPORT_BACKUP_PATH=/none\n",
         [](CFakePlatform&) {},
         {"050603"},
         {"/in/FileLogFile_1.csv.err"},
         {"/in/FileLogFile_1.csv"}},
        {"imported, rename fails too",
         6,
         1,
         "[LOG_SETTINGS]\nIMPORT_BACKUP_PATH=/none\n",
         [](CFakePlatform& f) { f.FailCall(FakeCall::Relocate, "", kSharingViolation); },
         {"050603", "050604"},
         {"/in/FileLogFile_1.csv"},
         {"/in/FileLogFile_1.csv.err"}},
        {"failed, error folder set",
         5,
         0,
         "[LOG_SETTINGS]\nIMPORT_ERR_PATH=/errors\n",
         [](CFakePlatform& f) { f.PutFolder("/errors"); },
         {"010109", "-2147472426"},
         {"/errors/FileLogFile_1.csv"},
         {"/in/FileLogFile_1.csv"}},
        {"failed, move fails, file gone meanwhile",
         5,
         0,
         "[LOG_SETTINGS]\nIMPORT_ERR_PATH=/errors\n",
         [](CFakePlatform& f) {
             // The move fails, and then the file reads as missing: beyond the failed load's two
             // events no event follows, and no file is expected anywhere.
             f.FailCall(FakeCall::Relocate, "", kSharingViolation);
             f.FailCall(FakeCall::GetAttributes, "/in/FileLogFile_1.csv", kFileNotFound);
         },
         {"010109", "-2147472426"},
         {},
         {}},
        {"failed, error folder missing, rename fails",
         5,
         0,
         "[LOG_SETTINGS]\nIMPORT_ERR_PATH=/none\n",
         [](CFakePlatform& f) { f.FailCall(FakeCall::Relocate, "", kSharingViolation); },
         {"010109", "-2147472426", "050603", "050604"},
         {"/in/FileLogFile_1.csv"},
         {}},
        {"clearing read-only fails",
         6,
         0,
         "",
         [](CFakePlatform& f) {
             // Runs after the loop's own PutFile, so it replaces that file with a read-only one;
             // the import then returns 0 even though the load is scripted as imported.
             f.PutFile("/in/FileLogFile_1.csv", "rows", kAttributeReadOnly);
             f.FailCall(FakeCall::SetAttributes, "", kAccessDenied);
         },
         {"050501"},
         {"/in/FileLogFile_1.csv"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFakePlatform fake;
        Install(fake);
        fake.PutFile("/in/FileLogFile_1.csv", "rows");
        fake.PutFile(kSettings, c.ini);
        c.faults(fake);
        ScriptLoad(5, c.after);
        CEventBinding events(fake.Get());
        CLogCollect collect(fake.Get(), events);
        ASSERT_TRUE(collect.Initialize());
        EXPECT_EQ(c.result, collect.ImportLogFile("/in/FileLogFile_1.csv"));
        EXPECT_EQ(c.events, Ids());
        for (const std::string& p : c.present) EXPECT_TRUE(fake.HasFile(p)) << p;
        for (const std::string& p : c.absent) EXPECT_FALSE(fake.HasFile(p)) << p;
    }
}

// The hash and the install-software rewrite count against the statement's
// time limit (one second here): a file whose read outlives it is not loaded,
// and fails as a load that timed out does.
TEST_F(CollectFake, AFileReadPastTheTimeLimitFailsAsATimedOutLoad) {
    // SlowCall holds the read of each file for 1100 ms, which is past the one-second limit, for
    // both a plain log and an install-software log.
    const char* const kFiles[] = {"/in/FileLogFile_1.csv", "/in/AsInstallSoftwareLogFile_1.csv"};
    // Taken as a std::string, so that substr and c_str can be used on it below.
    for (const std::string path : kFiles) {
        SCOPED_TRACE(path);
        CFakePlatform fake;
        Install(fake);
        fake.SetRegistryText(std::string(kRegistry) +
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\Kestrafold\\DBManager]\n"
                             "\"SQL_SP_TIMEOUT\"=dword:00000001\n");
        fake.PutFile(path, "rows\r\n");
        fake.PutFile("/opt/kf/Setting/KFSettings.ini", "[LOG_SETTINGS]\nIMPORT_ERR_PATH=/errors\n");
        fake.PutFolder("/errors");
        Script().AnswerQuery("WHERE 1 = 0", Number("n", 0));  // the ledger is there
        fake.SlowCall(FakeCall::ReadWhole, path, std::chrono::milliseconds(1100), 1);
        CEventBinding events(fake.Get());
        CLogCollect collect(fake.Get(), events);
        ASSERT_TRUE(collect.Initialize());
        Script().AnswerQuery("select DataRunning", Number("DataRunning", 0));
        collect.BeginDataRunning();  // install-software logs load only with it
        EXPECT_EQ(0, collect.ImportLogFile(path.c_str()));
        ASSERT_FALSE(g_events.empty());
        EXPECT_EQ("010109", g_events[0].first);
        EXPECT_NE(std::string::npos, g_events[0].second.find("Query timeout expired(80040e31)"))
            << g_events[0].second;
        // substr(4) drops "/in/", so the failed file must appear under "/errors" with its base
        // name unchanged.
        EXPECT_TRUE(fake.HasFile("/errors/" + path.substr(4)));
        // No load statement may have been sent for a file whose read ran out of time.
        for (const auto& seen : Script().Log())
            EXPECT_EQ(std::string::npos, seen.text.find("BULK INSERT")) << seen.text;
    }
}

// The load's statement gets what the hash left of the time limit (60 s, 1.1 s
// of them spent reading); every statement after it, of this file and the
// next, gets the whole limit again.
TEST_F(CollectFake, TheLoadGetsWhatIsLeftOfTheTimeLimitAndNothingAfterItDoes) {
    m_fake.SetRegistryText(std::string(kRegistry) +
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\Kestrafold\\DBManager]\n"
                           "\"SQL_SP_TIMEOUT\"=dword:0000003c\n");
    m_fake.PutFile("/in/FileLogFile_1.csv", "rows\r\n");
    m_fake.PutFile("/in/FileLogFile_2.csv", "other rows\r\n");
    Script().AnswerQuery("WHERE 1 = 0", Number("n", 0));  // the ledger is there
    ScriptLoad(5, 6);
    ScriptLoad(6, 7);
    // Only the first file's read is slowed, so only the first load should get less than the full
    // limit.
    m_fake.SlowCall(FakeCall::ReadWhole, "/in/FileLogFile_1.csv", std::chrono::milliseconds(1100),
                    1);
    CEventBinding events(m_fake.Get());
    CLogCollect collect(m_fake.Get(), events);
    ASSERT_TRUE(collect.Initialize());
    EXPECT_EQ(1, collect.ImportLogFile("/in/FileLogFile_1.csv"));
    EXPECT_EQ(1, collect.ImportLogFile("/in/FileLogFile_2.csv"));
    // Only statement calls are sorted: those that begin with BULK INSERT are loads, and every
    // other statement after the first load, including the second file's statements before its own
    // load, goes into `after`.
    std::vector<long> loads, after;  // after the first load
    for (const auto& seen : Script().Log()) {
        if (seen.call != Ado::Scripted::Call::Statement)
            continue;
        if (seen.text.find("BULK INSERT") == 0)
            loads.push_back(seen.timeoutSeconds);
        else if (!loads.empty())
            after.push_back(seen.timeoutSeconds);
    }
    // The first load gets 60 s less the 1.1 s spent reading, which shows as 59; the second file's
    // load gets the whole 60 again.
    EXPECT_EQ((std::vector<long>{59, 60}), loads);
    ASSERT_FALSE(after.empty());
    for (long seconds : after) EXPECT_EQ(60, seconds);
    // Neither import may raise an event.
    EXPECT_TRUE(g_events.empty());
}

}  // namespace
