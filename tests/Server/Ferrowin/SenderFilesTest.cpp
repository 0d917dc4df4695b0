// The files as agents and senders write them: a file still being written
// waits until its writer is done, a rewrite that cannot be done leaves the
// file for a later run, and the work on one file stays bounded (sparse files,
// a large rewrite).
#include "tests/Server/Ferrowin/SenderFixture.h"

namespace {

// An agent that holds its file open and appends a row every 50 ms: every
// run meanwhile leaves the file alone; once the agent closes it, the next
// run loads it whole, each row once.
TEST_F(ProgramFixture, AFileStillBeingWrittenWaitsForItsWriter) {
    SetFolders(Backup(), Errors());
    std::filesystem::create_directories(Backup());
    constexpr int kRunsWhileWriting = 3;
    Sample::CLogGenerator generator(11);
    const std::string name = "FileLogFile_growing.csv";

    int fd = open((In() + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_LE(0, fd);
    std::atomic<bool> stop{false};
    std::string written;  // read after the join
    std::thread writer([&] {
        for (std::uint64_t row = 0; !stop || row < 10; ++row) {
            std::string record = generator.Record(kFileLog, row) + "\r\n";
            EXPECT_EQ(static_cast<ssize_t>(record.size()), write(fd, record.data(), record.size()));
            written += record;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        close(fd);
    });
    for (int run = 0; run < kRunsWhileWriting; ++run) {
        ProgramResult result = RunProgram(In());
        EXPECT_EQ(1, result.code) << result.errors;
        EXPECT_TRUE(Exists(In() + name));
        EXPECT_EQ(0, Rows(kFileLog));
    }
    stop = true;
    writer.join();

    EXPECT_EQ(1, RunProgram(In()).code);
    std::int64_t rows = static_cast<std::int64_t>(std::count(written.begin(), written.end(), '\n'));
    EXPECT_GE(rows, 10);
    EXPECT_EQ(rows, Rows(kFileLog));
    EXPECT_EQ(written, ReadFile(Backup() + name));
    EXPECT_TRUE(Events().empty());
}

// A rewrite that cannot be done leaves a file with rows for a later run,
// with 050501 and the system's text, instead of loading it unrewritten; an
// empty file keeps its way to the error folder. Here the input folder's file
// system has no room for the rewritten copy.
TEST_F(ProgramFixture, AFailedRewriteLeavesTheFileForALaterRun) {
    struct CSmallMount {
        std::string path;
        ~CSmallMount() {
            if (!path.empty())
                umount2(path.c_str(), MNT_DETACH);
        }
    } small{m_root / "small"};
    std::filesystem::create_directories(small.path);
    if (mount("tmpfs", small.path.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0) {
        small.path.clear();
        GTEST_SKIP() << "no file system can be mounted here";
    }
    const std::string in = small.path + "/in/";
    std::filesystem::create_directories(in);
    SetFolders(Backup(), Errors());
    std::filesystem::create_directories(Backup());
    std::filesystem::create_directories(Errors());
    const std::string name = "AsInstallSoftwareLogFile_full.csv";
    Sample::CLogGenerator generator(12);
    ASSERT_TRUE(
        generator.WriteFile(in + name, kInstallSoftware, 400, Sample::Fault::BadInstallDate, 1));
    std::string content = ReadFile(in + name);
    WriteFile(in + "AsInstallSoftwareLogFile_empty.csv", "");
    // Fill what is left but a few pages.
    {
        int fd = open((small.path + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
        std::filesystem::resize_file(small.path + "/filler",
                                     std::filesystem::file_size(small.path + "/filler") - 16384);
    }
    ASSERT_GT(content.size(), 16384u);

    ProgramResult result = RunProgram(in);
    EXPECT_EQ(1, result.code);
    EXPECT_NE(std::string::npos, result.errors.find("I/O error: " + in + name + ".COPY"))
        << result.errors;
    EXPECT_EQ(0, Rows(kInstallSoftware));
    EXPECT_EQ(content, ReadFile(in + name));
    EXPECT_TRUE(Exists(Errors() + "AsInstallSoftwareLogFile_empty.csv"));

    std::vector<LoggedEvent> events = Events();
    auto leftEvent = std::find_if(events.begin(), events.end(),
                                  [](const LoggedEvent& e) { return e.id == "50501"; });
    ASSERT_NE(events.end(), leftEvent);
    EXPECT_NE(std::string::npos, leftEvent->text.find(in + name)) << leftEvent->text;
    std::vector<std::string> ids;
    for (const LoggedEvent& e : events) ids.push_back(e.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<std::string>{"10109", "2147494870", "50501"}), ids);
}

// An agent that opens its file again for every row, and writes each row in
// two opens, while the program runs over and over: every row reaches the
// table exactly once, and none is cut short. (A writer whose open waited on
// the lease while the file was loaded and moved appended to the moved copy;
// half a row was loaded as a row.)
TEST_F(ProgramFixture, AWriterThatOpensItsFileForEachRowLosesNoRow) {
    SetFolders(Backup(), Errors());
    std::filesystem::create_directories(Backup());
    std::filesystem::create_directories(Errors());
    constexpr int kRows = 400;
    const std::string path = In() + "FileLogFile_perrow.csv";
    std::atomic<bool> done{false};
    std::thread writer([&] {
        Sample::CLogGenerator generator(13);
        for (int row = 0; row < kRows; ++row) {
            std::string record = generator.Record(kFileLog, static_cast<std::uint64_t>(row));
            record = record.substr(0, record.rfind('\xFE') + 1) + "app-" + std::to_string(row) +
                     "-end\r\n";
            const std::size_t half = record.size() / 2;
            for (const std::string& part : {record.substr(0, half), record.substr(half)}) {
                int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
                EXPECT_GE(fd, 0);
                EXPECT_EQ(static_cast<ssize_t>(part.size()), write(fd, part.data(), part.size()));
                close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        done = true;
    });
    int runs = 0;
    for (; !done; ++runs) EXPECT_EQ(1, RunProgram(In()).code);
    writer.join();
    EXPECT_EQ(1, RunProgram(In()).code);  // what was written after the last run
    std::cout << runs + 1 << " runs while the agent wrote\n";

    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(kRows, Rows(kFileLog));
    EXPECT_EQ(kRows, Query("SELECT COUNT(DISTINCT ApplicationName) as n FROM VY_FileOptLog "
                           "WHERE ApplicationName LIKE 'app-%-end'"));
    EXPECT_TRUE(Events().empty()) << Events()[0].text;
}

// ---- bounded work per file

// A sparse file costs its sender no disk, but a terabyte to read: refused
// as no agent writes one, like a FIFO, and never read. The twenty ordinary
// files listed after them load in the same run.
TEST_F(Sender, SparseFilesAreRefusedAndTheFilesAfterThemLoad) {
    const std::string sparse[] = {"FileLogFile_0sparse.csv",
                                  "AsInstallSoftwareLogFile_0sparse.csv"};
    for (const std::string& name : sparse) {
        PutAsSender(name, Log(name[0] == 'F' ? kFileLog : kInstallSoftware, 2, 3), 0644);
        ASSERT_EQ(0, truncate((In() + name).c_str(), off_t(1) << 40));
    }
    for (int i = 0; i < 20; ++i) PutAsSender(Name(kFileLog, i), Log(kFileLog, 3, i), 0644);

    ProgramResult result = RunProgram(In());
    EXPECT_EQ(1, result.code) << result.errors;
    EXPECT_EQ(60, Rows(kFileLog));
    EXPECT_EQ(0, Rows(kInstallSoftware));
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(Exists(Backup() + Name(kFileLog, i)));
    for (const std::string& name : sparse) {
        EXPECT_FALSE(Exists(Backup() + name));
        // Not copied anywhere: a copy would be a terabyte.
        EXPECT_TRUE(Exists(In() + name) || Exists(Errors() + name)) << name;
    }
}

// The install-software rewrite streams: a 2 GB file, and one line of 1 GB
// (nearly all of it the date field), each rewritten with a peak memory of
// the program below 64 MB. Their rows are malformed, so that the load stops
// at once and the test measures the rewrite and the hash.
TEST_F(Sender, TheRewriteOfALargeFileStaysSmallInMemory) {
    struct Case {
        const char* name;
        std::string line;    // repeated
        std::uint64_t size;  // bytes in all
    } cases[] = {
        {"AsInstallSoftwareLogFile_2gb.csv", "", std::uint64_t(2) << 30},
        {"AsInstallSoftwareLogFile_1gbline.csv", std::string(10, '\xFE') + "2008/01/01", 1u << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = In() + c.name;
        {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            std::string block;
            if (c.line.empty()) {  // rows whose log date is no date, and LF alone
                Sample::CLogGenerator generator(5);
                std::string rows;
                for (std::uint64_t row = 0; rows.size() < (1u << 20); ++row)
                    rows += generator.Record(kInstallSoftware, row, Sample::Fault::BadDate) + "\n";
                block = WithInvalidDates(rows);
            } else {
                block = c.line;
                ASSERT_EQ(static_cast<ssize_t>(block.size()),
                          write(fd, block.data(), block.size()));
                block.assign(1u << 20, '7');  // the rest of the date field
            }
            for (std::uint64_t written = 0; written < c.size; written += block.size())
                ASSERT_EQ(static_cast<ssize_t>(block.size()),
                          write(fd, block.data(), block.size()));
            // The line ends: a file ending inside a row that changed a moment
            // ago would wait as one still being written.
            ASSERT_EQ(2, write(fd, "\r\n", 2));
            close(fd);
            ASSERT_EQ(0, chown(path.c_str(), m_uid, m_gid));
        }
        // Started again while another test's program holds the instance lock
        // (it then ends with 0 before touching anything).
        int status = 0;
        rusage usage{};
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (std::chrono::steady_clock::now() < giveUp) {
            pid_t pid = Start(In());
            ASSERT_EQ(pid, wait4(pid, &status, 0, &usage));
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
                !ReadFile(m_root / "stderr.txt").empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
            << ReadFile(m_root / "stderr.txt");
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak memory in KiB";
#endif
        std::cout << c.name << ": peak memory " << usage.ru_maxrss / 1024 << " MiB\n";
        EXPECT_FALSE(Exists(path)) << "not taken";
        std::error_code ignored;
        std::filesystem::remove(Errors() + c.name, ignored);
        std::filesystem::remove(Backup() + c.name, ignored);
    }
    EXPECT_EQ(0, Rows(kInstallSoftware));
}

}  // namespace
