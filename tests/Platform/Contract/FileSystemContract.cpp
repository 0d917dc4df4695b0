// Files: every implementation gives the statuses that Windows gives.
#include <algorithm>
#include <random>
#include <vector>

#include "tests/Platform/Contract/PlatformFixture.h"

using namespace Platform;

namespace {

// The folder every case starts from.
void PutStart(IPlatformFixture& f, const std::string& root) {
    // Builds the start layout with the platform separator. It holds a plain a.csv, a read-only
    // ro.csv and a file inside the folder sub, so each failure case can find a missing name, a
    // read-only file and a folder to aim at.
    const char sep = PathSeparator();
    f.PutFile(root + sep + "a.csv", "a");
    // The trailing true makes ro.csv read-only, which the move, delete and replace cases need in
    // order to get kAccessDenied.
    f.PutFile(root + sep + "ro.csv", "ro", true);
    f.PutFile(root + sep + "sub" + sep + "b.csv", "b");
}

// One failing call with the status it must return. The call gets the file system under test and a
// function that turns a relative path into a full one below the fixture root.
struct FailureCase {
    const char* name;
    std::function<Status(IFileSystem&, const std::function<std::string(const char*)>&)> call;
    Status status;
};

// Receives whatever the failing ReadWhole cases might write. Nothing ever checks its content.
std::string g_scratch;

// Each case runs against the PutStart layout. For most operations there is a pair: a missing file
// gives kFileNotFound, while a missing parent folder gives kPathNotFound. Every case must leave
// a.csv, ro.csv and sub/b.csv as they were.
const FailureCase kFailures[] = {
    {"attributes of a missing file",
     [](auto& f, auto p) {
         // Left unset because only the returned status is checked.
         std::uint32_t a;
         return f.GetAttributes(p("none.csv"), &a);
     },
     kFileNotFound},
    {"attributes below a missing folder",
     [](auto& f, auto p) {
         std::uint32_t a;
         return f.GetAttributes(p("none/x.csv"), &a);
     },
     kPathNotFound},
    {"set attributes of a missing file",
     [](auto& f, auto p) { return f.SetAttributes(p("none.csv"), kAttributeNormal); },
     kFileNotFound},
    {"set attributes below a missing folder",
     [](auto& f, auto p) { return f.SetAttributes(p("none/x.csv"), kAttributeNormal); },
     kPathNotFound},
    {"move of a missing file",
     [](auto& f, auto p) { return f.Relocate(p("none.csv"), p("x.csv"), true); }, kFileNotFound},
    {"move from a missing folder",
     [](auto& f, auto p) { return f.Relocate(p("none/x.csv"), p("x.csv"), true); }, kPathNotFound},
    {"move onto a file without replace",
     [](auto& f, auto p) { return f.Relocate(p("a.csv"), p("sub/b.csv"), false); }, kAlreadyExists},
    {"move into a missing folder",
     [](auto& f, auto p) { return f.Relocate(p("a.csv"), p("none/a.csv"), true); }, kPathNotFound},
    {"move replacing a read-only file",
     [](auto& f, auto p) { return f.Relocate(p("a.csv"), p("ro.csv"), true); }, kAccessDenied},
    {"move replacing a folder",
     [](auto& f, auto p) { return f.Relocate(p("a.csv"), p("sub"), true); }, kAccessDenied},
    {"delete a missing file", [](auto& f, auto p) { return f.RemoveFile(p("none.csv")); },
     kFileNotFound},
    {"delete below a missing folder", [](auto& f, auto p) { return f.RemoveFile(p("none/x.csv")); },
     kPathNotFound},
    {"delete a read-only file", [](auto& f, auto p) { return f.RemoveFile(p("ro.csv")); },
     kAccessDenied},
    {"delete a folder", [](auto& f, auto p) { return f.RemoveFile(p("sub")); }, kAccessDenied},
    {"create an existing folder", [](auto& f, auto p) { return f.CreateFolder(p("sub")); },
     kAlreadyExists},
    {"create a folder named like a file",
     [](auto& f, auto p) { return f.CreateFolder(p("a.csv")); }, kAlreadyExists},
    {"create a folder below a missing one",
     [](auto& f, auto p) { return f.CreateFolder(p("none/x")); }, kPathNotFound},
    {"list a missing folder",
     [](auto& f, auto p) {
         // Only receives the listing; the status alone is compared.
         std::vector<FileEntry> e;
         return f.ListFiles(p("none"), "*.csv", false, &e);
     },
     kPathNotFound},
    {"read a missing file", [](auto& f, auto p) { return f.ReadWhole(p("none.csv"), &g_scratch); },
     kFileNotFound},
    {"read below a missing folder",
     [](auto& f, auto p) { return f.ReadWhole(p("none/x.csv"), &g_scratch); }, kPathNotFound},
    {"read a folder", [](auto& f, auto p) { return f.ReadWhole(p("sub"), &g_scratch); },
     kAccessDenied},
    {"replace below a missing folder",
     [](auto& f, auto p) { return f.ReplaceContent(p("none/x.csv"), "new", p("none/x.csv.COPY")); },
     kPathNotFound},
    {"replace a read-only file",
     [](auto& f, auto p) { return f.ReplaceContent(p("ro.csv"), "new", p("ro.csv.COPY")); },
     kAccessDenied},
    {"replace a folder",
     [](auto& f, auto p) { return f.ReplaceContent(p("sub"), "new", p("sub.COPY")); },
     kAccessDenied},
};

// Each failure returns the Windows status, stores it as the last error, and
// changes nothing.
TEST_P(PlatformContract, FileFailuresGiveWindowsStatusesAndChangeNothing) {
    PutStart(Fixture(), Fixture().Root());
    // Forwards to the fixture's P, so the case lambdas can build full paths without seeing the
    // test object.
    auto p = [this](const char* relative) { return P(relative); };
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        // Clearing the last error first means the later LastError check proves that this failing
        // call stored the status, not an earlier case.
        Get().system.StoreLastError(kSuccess);
        EXPECT_EQ(c.status, c.call(Get().files, p));
        EXPECT_EQ(c.status, Get().system.LastError());
        // value_or turns a deleted file into the visible mismatch "(gone)" instead of an empty
        // optional.
        EXPECT_EQ("a", Fixture().Content(P("a.csv")).value_or("(gone)"));
        EXPECT_EQ("ro", Fixture().Content(P("ro.csv")).value_or("(gone)"));
        EXPECT_EQ("b", Fixture().Content(P("sub/b.csv")).value_or("(gone)"));
        // ro.csv.COPY is the copy path given when replacing the read-only file. It must not appear
        // even though the replace fails.
        EXPECT_FALSE(Fixture().Content(P("ro.csv.COPY")));
        // x.csv is the target of the moves whose source is missing, so a failed move must not
        // create it.
        EXPECT_FALSE(Fixture().Content(P("x.csv")));
    }
}

// Sorting makes the comparison independent of listing order. In byte order "B.CSV" sorts before
// "a.csv", because upper-case letters come first.
std::vector<std::string> Names(const std::vector<FileEntry>& entries) {
    std::vector<std::string> names;
    for (const FileEntry& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_P(PlatformContract, ListingMatchesWithoutLetterCaseAndShowsFoldersOnRequest) {
    Fixture().PutFile(P("a.csv"), "");
    // Read-only and upper-case, so this one file tests both case-free matching and the read-only
    // bit reported in entries.
    Fixture().PutFile(P("B.CSV"), "", true);
    Fixture().PutFile(P("c.csv.bak"), "");
    Fixture().PutFile(P("d.txt"), "");
    Fixture().PutFolder(P("folder.csv"));
    IFileSystem& files = Get().files;
    std::vector<FileEntry> entries;

    // "*.csv" must match B.CSV regardless of letter case. c.csv.bak and d.txt do not match, and
    // the folder folder.csv is left out when the third argument is false.
    ASSERT_EQ(kSuccess, files.ListFiles(Fixture().Root(), "*.csv", false, &entries));
    EXPECT_EQ((std::vector<std::string>{"B.CSV", "a.csv"}), Names(entries));

    // With true, folders matching the pattern are listed as well. The expected three names also
    // show that ListFiles replaces the earlier contents of entries rather than appending to them.
    ASSERT_EQ(kSuccess, files.ListFiles(Fixture().Root(), "*.csv", true, &entries));
    EXPECT_EQ((std::vector<std::string>{"B.CSV", "a.csv", "folder.csv"}), Names(entries));
    for (const FileEntry& e : entries) {
        SCOPED_TRACE(e.name);
        // Only the folder may carry the directory bit, and only B.CSV the read-only bit.
        EXPECT_EQ(e.name == "folder.csv", (e.attributes & kAttributeDirectory) != 0);
        EXPECT_EQ(e.name == "B.CSV", (e.attributes & kAttributeReadOnly) != 0);
    }

    Fixture().PutFolder(P("empty"));
    // An empty folder is a success with no entries. entries still held three names before this
    // call, so it must be cleared.
    ASSERT_EQ(kSuccess, files.ListFiles(P("empty"), "*.csv", true, &entries));
    EXPECT_TRUE(entries.empty());
}

TEST_P(PlatformContract, MovesReplaceOnRequestAndLeaveNoSource) {
    IFileSystem& files = Get().files;
    Fixture().PutFile(P("in/a.csv"), "new");
    Fixture().PutFile(P("backup/a.csv"), "old");

    // With replace set to true, the move overwrites "old" in backup/a.csv and the source
    // disappears.
    ASSERT_EQ(kSuccess, files.Relocate(P("in/a.csv"), P("backup/a.csv"), true));
    EXPECT_FALSE(Fixture().Content(P("in/a.csv")));
    EXPECT_EQ("new", Fixture().Content(P("backup/a.csv")));

    // A rename in place, as the ".err" suffix is given.
    ASSERT_EQ(kSuccess, files.Relocate(P("backup/a.csv"), P("backup/a.csv.err"), false));
    EXPECT_EQ("new", Fixture().Content(P("backup/a.csv.err")));
    // The rename leaves only the new name; the folder itself stays.
    EXPECT_FALSE(files.Exists(P("backup/a.csv")));
    EXPECT_TRUE(files.Exists(P("backup/a.csv.err")));
    EXPECT_TRUE(files.Exists(P("backup")));
}

TEST_P(PlatformContract, ReadOnlyAttributeRoundTripsAndGuardsDelete) {
    IFileSystem& files = Get().files;
    Fixture().PutFile(P("r.csv"), "x");
    std::uint32_t attributes = 0;
    ASSERT_EQ(kSuccess, files.GetAttributes(P("r.csv"), &attributes));
    // A fresh file must report exactly kAttributeNormal, not merely lack the read-only bit.
    EXPECT_EQ(kAttributeNormal, attributes);

    ASSERT_EQ(kSuccess, files.SetAttributes(P("r.csv"), kAttributeReadOnly));
    ASSERT_EQ(kSuccess, files.GetAttributes(P("r.csv"), &attributes));
    // Only the read-only bit is compared, so other bits an implementation sets do not matter here.
    EXPECT_EQ(kAttributeReadOnly, attributes & kAttributeReadOnly);
    // The read-only bit blocks deletion with the Windows status.
    EXPECT_EQ(kAccessDenied, files.RemoveFile(P("r.csv")));

    // Setting kAttributeNormal clears read-only; the exact comparison that follows shows no other
    // bit is left behind.
    ASSERT_EQ(kSuccess, files.SetAttributes(P("r.csv"), kAttributeNormal));
    ASSERT_EQ(kSuccess, files.GetAttributes(P("r.csv"), &attributes));
    EXPECT_EQ(kAttributeNormal, attributes);
    EXPECT_EQ(kSuccess, files.RemoveFile(P("r.csv")));
    EXPECT_FALSE(files.Exists(P("r.csv")));

    ASSERT_EQ(kSuccess, files.CreateFolder(P("LogError")));
    ASSERT_EQ(kSuccess, files.GetAttributes(P("LogError"), &attributes));
    // A new folder must report the directory bit.
    EXPECT_EQ(kAttributeDirectory, attributes & kAttributeDirectory);
}

TEST_P(PlatformContract, ReadAndReplaceWholeFiles) {
    IFileSystem& files = Get().files;
    // The explicit length of 10 keeps the embedded \0, which a plain literal would stop at. The
    // split after "\xFE" stops 'b' from being read as a further hex digit. The bytes mix CR LF, a
    // lone LF, a NUL and high bytes, so any text-mode change or truncation shows up.
    const std::string bytes(
        "a\xFE"
        "b\r\n\0c\x82\xA0\n",
        10);
    Fixture().PutFile(P("in/AsInstallSoftwareLogFile.csv"), bytes);

    // Preset so that a success that never filled content would fail the comparison.
    std::string content = "untouched";
    ASSERT_EQ(kSuccess, files.ReadWhole(P("in/AsInstallSoftwareLogFile.csv"), &content));
    EXPECT_EQ(bytes, content);

    // Twice as long as before, so the replace has to grow the file, not just overwrite its start.
    const std::string rewritten = bytes + bytes;
    ASSERT_EQ(kSuccess, files.ReplaceContent(P("in/AsInstallSoftwareLogFile.csv"), rewritten,
                                             P("in/AsInstallSoftwareLogFile.csv.COPY")));
    EXPECT_EQ(rewritten, Fixture().Content(P("in/AsInstallSoftwareLogFile.csv")));
    // The .COPY path is only a working file of ReplaceContent; after a success it must be gone.
    EXPECT_FALSE(files.Exists(P("in/AsInstallSoftwareLogFile.csv.COPY")));

    // A copy left behind by an earlier run is replaced, and a new file made.
    Fixture().PutFile(P("in/new.csv.COPY"), "stale");
    // The target does not exist yet and a stale copy is lying around. The replace must create the
    // file with empty content and remove the copy.
    ASSERT_EQ(kSuccess, files.ReplaceContent(P("in/new.csv"), "", P("in/new.csv.COPY")));
    EXPECT_EQ("", Fixture().Content(P("in/new.csv")));
    EXPECT_FALSE(files.Exists(P("in/new.csv.COPY")));

    ASSERT_EQ(kSuccess, files.ReadWhole(P("in/new.csv"), &content));
    EXPECT_EQ("", content);
}

TEST_P(PlatformContract, InstanceLockIsHeldOnceAndFreedOnRelease) {
    // The random suffix keeps this name from clashing with a lock held by another run.
    const std::string name = "FerrowinContract" + std::to_string(std::random_device{}());
    IInstanceLock& locks = Get().locks;
    std::unique_ptr<IHeldLock> first, second;
    ASSERT_EQ(kSuccess, locks.Acquire(name, &first));
    ASSERT_NE(nullptr, first);

    Get().system.StoreLastError(kSuccess);
    // The second Acquire of a held name fails with kAlreadyExists, leaves second null and records
    // the status as the last error.
    EXPECT_EQ(kAlreadyExists, locks.Acquire(name, &second));
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(kAlreadyExists, Get().system.LastError());

    // Destroying the held lock frees the name, so the next Acquire succeeds.
    first.reset();
    EXPECT_EQ(kSuccess, locks.Acquire(name, &second));
    EXPECT_NE(nullptr, second);
}

}  // namespace

// Keeps googletest from failing the run when a test binary supplies no parameters for
// PlatformContract.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PlatformContract);

namespace {

// A claimed file: read, rewritten and moved by what the claim holds; where
// the database reads it, it is whole; and a claim given up without a move
// puts the file back under its own name.
TEST_P(PlatformContract, ClaimedFilesAreReadRewrittenAndMovedWhole) {
    IFileSystem& files = Get().files;
    Fixture().PutFile(P("in/a.csv"), "rows");
    Fixture().PutFile(P("in/ro.csv"), "kept", true);
    Fixture().PutFile(P("in/gone.csv"), "x");
    Fixture().PutFile(P("backup/a.csv"), "old");

    std::unique_ptr<IClaimedFile> claimed;
    ASSERT_EQ(kSuccess, files.ClaimFile(P("in/a.csv"), &claimed));
    ASSERT_NE(nullptr, claimed);
    // LoadPath is where the database reads the claimed file; right after the claim it must already
    // hold the whole content.
    EXPECT_EQ("rows", Fixture().Content(claimed->LoadPath()).value_or("(none)"));
    std::string content;
    ASSERT_EQ(kSuccess, claimed->Read(&content));
    EXPECT_EQ("rows", content);
    ASSERT_EQ(kSuccess, claimed->Rewrite("new rows"));
    EXPECT_EQ("new rows", Fixture().Content(claimed->LoadPath()).value_or("(none)"));
    // Rewrite leaves no .COPY next to the load path once it succeeds.
    EXPECT_FALSE(Fixture().Content(claimed->LoadPath() + ".COPY"));
    ASSERT_EQ(kSuccess, claimed->Read(&content));
    EXPECT_EQ("new rows", content);
    // A failed move keeps the file held; a good one replaces the target.
    EXPECT_EQ(kPathNotFound, claimed->MoveTo(P("none/a.csv")));
    ASSERT_EQ(kSuccess, claimed->MoveTo(P("backup/a.csv")));
    // Ending the claim after a move leaves the file only under its new name.
    claimed.reset();
    EXPECT_EQ("new rows", Fixture().Content(P("backup/a.csv")).value_or("(none)"));
    EXPECT_FALSE(Fixture().Content(P("in/a.csv")));

    // Read-only: rewritten and still read-only; no delete until cleared.
    ASSERT_EQ(kSuccess, files.ClaimFile(P("in/ro.csv"), &claimed));
    std::uint32_t attributes = 0;
    ASSERT_EQ(kSuccess, claimed->GetAttributes(&attributes));
    EXPECT_EQ(kAttributeReadOnly, attributes & kAttributeReadOnly);
    // A rewrite of a read-only file succeeds and keeps the read-only bit.
    ASSERT_EQ(kSuccess, claimed->Rewrite("kept"));
    ASSERT_EQ(kSuccess, claimed->GetAttributes(&attributes));
    EXPECT_EQ(kAttributeReadOnly, attributes & kAttributeReadOnly);
    // Through the claim, too, a read-only file refuses deletion until ClearReadOnly.
    EXPECT_EQ(kAccessDenied, claimed->Remove());
    ASSERT_EQ(kSuccess, claimed->ClearReadOnly());
    ASSERT_EQ(kSuccess, claimed->GetAttributes(&attributes));
    EXPECT_EQ(kAttributeNormal, attributes);
    claimed.reset();
    // Ended without a move, the claim puts the file back at in/ro.csv with its content, and the
    // cleared read-only bit stays cleared.
    EXPECT_EQ("kept", Fixture().Content(P("in/ro.csv")).value_or("(none)"));
    ASSERT_EQ(kSuccess, files.GetAttributes(P("in/ro.csv"), &attributes));
    EXPECT_EQ(0u, attributes & kAttributeReadOnly);

    ASSERT_EQ(kSuccess, files.ClaimFile(P("in/gone.csv"), &claimed));
    // Remove through the claim deletes the file, and ending the claim does not bring it back.
    ASSERT_EQ(kSuccess, claimed->Remove());
    claimed.reset();
    EXPECT_FALSE(files.Exists(P("in/gone.csv")));
}

// Replaces one byte by another, wherever it is; counts what it saw.
class CSwapFilter : public IContentFilter {
public:
    // Take is fed chunks and appends the swapped bytes to out; Finish then appends m_tail once
    // after the last chunk.
    CSwapFilter(char from, char to) : m_from(from), m_to(to) {}
    void Take(const char* data, std::size_t size, std::string* out) override {
        for (std::size_t i = 0; i < size; ++i) {
            // Sticky across chunks, so a single match anywhere marks the filter as changed.
            m_changed = m_changed || data[i] == m_from;
            *out += data[i] == m_from ? m_to : data[i];
        }
        // Counts every input byte, so the test can prove the whole file passed through, not only
        // the part up to the first change.
        m_seen += size;
    }
    void Finish(std::string* out) override { *out += m_tail; }
    // A filter that saw no m_from byte and has no tail reports no change. The same.csv case
    // expects the file to stay as it was in that case.
    bool Changed() const override { return m_changed || !m_tail.empty(); }
    // Public so a test can set the tail before the rewrite.
    std::string m_tail;  // appended at the end
    std::size_t m_seen = 0;

private:
    char m_from, m_to;
    bool m_changed = false;
};

// A rewrite through a filter: the file comes out as the filter makes it,
// also when the first change lies megabytes in; a filter that changes
// nothing leaves the file as it was; a read-only file stays read-only.
TEST_P(PlatformContract, ClaimedFilesAreRewrittenThroughAFilter) {
    IFileSystem& files = Get().files;
    // 3 << 20 is 3145728 bytes of 'a'.
    std::string large(3 << 20, 'a');
    // The first 'z' sits at 2097152 + 77 = 2097229, past the first two megabytes.
    large[(2 << 20) + 77] = 'z';
    // A 'z' in the very last byte checks that the final chunk is filtered too.
    large.back() = 'z';
    Fixture().PutFile(P("in/large.csv"), large);
    Fixture().PutFile(P("in/same.csv"), "nothing to change");
    Fixture().PutFile(P("in/ro.csv"), "zz", true);
    Fixture().PutFile(P("in/empty.csv"), "");

    std::unique_ptr<IClaimedFile> claimed;
    ASSERT_EQ(kSuccess, files.ClaimFile(P("in/large.csv"), &claimed));
    CSwapFilter swap('z', 'y');
    std::uint64_t size = 0;
    ASSERT_EQ(kSuccess, claimed->RewriteThrough(swap, &size));
    // Swapping keeps the length, so size, input and output all come to 3145728.
    EXPECT_EQ(large.size(), size);
    EXPECT_EQ(large.size(), swap.m_seen);
    std::string expected = large;
    std::replace(expected.begin(), expected.end(), 'z', 'y');
    std::string content;
    ASSERT_EQ(kSuccess, claimed->Read(&content));
    // EXPECT_TRUE on == keeps googletest from printing three megabytes when the check fails.
    EXPECT_TRUE(expected == content) << "the rewritten content differs";
    EXPECT_FALSE(Fixture().Content(claimed->LoadPath() + ".COPY"));
    claimed.reset();
    EXPECT_TRUE(expected == Fixture().Content(P("in/large.csv")).value_or(""));

    ASSERT_EQ(kSuccess, files.ClaimFile(P("in/same.csv"), &claimed));
    CSwapFilter none('z', 'y');
    ASSERT_EQ(kSuccess, claimed->RewriteThrough(none, &size));
    // "nothing to change" is 17 bytes. size is reported even when the filter changes nothing.
    EXPECT_EQ(17u, size);
    EXPECT_FALSE(Fixture().Content(claimed->LoadPath() + ".COPY"));
    claimed.reset();
    EXPECT_EQ("nothing to change", Fixture().Content(P("in/same.csv")).value_or("(none)"));

    ASSERT_EQ(kSuccess, files.ClaimFile(P("in/ro.csv"), &claimed));
    CSwapFilter tail('z', 'x');
    tail.m_tail = "!";
    // A null size pointer is accepted.
    ASSERT_EQ(kSuccess, claimed->RewriteThrough(tail, nullptr));
    std::uint32_t attributes = 0;
    ASSERT_EQ(kSuccess, claimed->GetAttributes(&attributes));
    EXPECT_EQ(kAttributeReadOnly, attributes & kAttributeReadOnly);
    claimed.reset();
    // "zz" becomes "xx", and Finish adds the tail "!".
    EXPECT_EQ("xx!", Fixture().Content(P("in/ro.csv")).value_or("(none)"));

    ASSERT_EQ(kSuccess, files.ClaimFile(P("in/empty.csv"), &claimed));
    CSwapFilter empty('z', 'y');
    // Preset to 99 so the check proves an empty file sets size to 0.
    size = 99;
    ASSERT_EQ(kSuccess, claimed->RewriteThrough(empty, &size));
    EXPECT_EQ(0u, size);
    claimed.reset();
    EXPECT_EQ("", Fixture().Content(P("in/empty.csv")).value_or("(none)"));
}

// A file that grew after a load of its first bytes: what the database reads
// is the rest alone (of the rewrite, when there is one), the file moves
// whole, and the copy of the rest is gone once the file moves or the claim
// ends.
TEST_P(PlatformContract, ClaimedFilesCanLoadOnlyTheRest) {
    IFileSystem& files = Get().files;
    Fixture().PutFile(P("in/grown.csv"), "loaded|rest");
    Fixture().PutFile(P("in/back.csv"), "loaded|rest");
    Fixture().PutFile(P("in/filtered.csv"), "az|bz");
    Fixture().PutFile(P("backup/grown.csv"), "old");

    std::unique_ptr<IClaimedFile> claimed;
    ASSERT_EQ(kSuccess, files.ClaimFile(P("in/grown.csv"), &claimed));
    // "loaded|" is 7 bytes, so the load path holds "rest" alone.
    ASSERT_EQ(kSuccess, claimed->LoadOnlyAfter(7));
    std::string tail = claimed->LoadPath();
    EXPECT_EQ("rest", Fixture().Content(tail).value_or("(none)"));
    ASSERT_EQ(kSuccess, claimed->MoveTo(P("backup/grown.csv")));
    // The copy holding the rest is gone once the file moves, while the backup holds the whole
    // file.
    EXPECT_FALSE(Fixture().Content(tail));
    claimed.reset();
    EXPECT_EQ("loaded|rest", Fixture().Content(P("backup/grown.csv")).value_or("(none)"));

    ASSERT_EQ(kSuccess, files.ClaimFile(P("in/back.csv"), &claimed));
    ASSERT_EQ(kSuccess, claimed->LoadOnlyAfter(7));
    tail = claimed->LoadPath();
    // Ending the claim without a move removes the rest copy and leaves the file whole under its
    // own name.
    claimed.reset();
    EXPECT_FALSE(Fixture().Content(tail));
    EXPECT_EQ("loaded|rest", Fixture().Content(P("in/back.csv")).value_or("(none)"));

    ASSERT_EQ(kSuccess, files.ClaimFile(P("in/filtered.csv"), &claimed));
    CSwapFilter swap('z', 'y');
    ASSERT_EQ(kSuccess, claimed->RewriteThrough(swap, nullptr));
    // After the filter the content is "ay|by", and skipping 3 bytes ("ay|") leaves "by". The rest
    // is taken from the rewritten content.
    ASSERT_EQ(kSuccess, claimed->LoadOnlyAfter(3));
    EXPECT_EQ("by", Fixture().Content(claimed->LoadPath()).value_or("(none)"));
    ASSERT_EQ(kSuccess, claimed->MoveTo(P("backup/filtered.csv")));
    claimed.reset();
    EXPECT_EQ("ay|by", Fixture().Content(P("backup/filtered.csv")).value_or("(none)"));
}

// One path that ClaimFile must refuse, with the status it must give.
struct ClaimRefusal {
    const char* name;
    const char* path;
    Status status;
};

const ClaimRefusal kClaimRefusals[] = {
    {"missing", "in/none.csv", kFileNotFound},
    {"below a missing folder", "none/x.csv", kPathNotFound},
    {"a folder", "in/sub", kAccessDenied},
    {"a symbolic link", "in/link.csv", kAccessDenied},
    {"open for writing", "in/busy.csv", kSharingViolation},
};

// What cannot be claimed is left exactly where it is.
TEST_P(PlatformContract, ClaimRefusesLinksFoldersAndFilesBeingWritten) {
    IFileSystem& files = Get().files;
    Fixture().PutFile(P("target.csv"), "target");
    Fixture().PutFile(P("in/busy.csv"), "half");
    Fixture().PutFolder(P("in/sub"));
    // PutLink reports whether the platform could make a link; without one, the link case is
    // skipped below.
    bool links = Fixture().PutLink(P("in/link.csv"), P("target.csv"));
    // Holds in/busy.csv open for writing until reset, which gives the kSharingViolation case.
    std::shared_ptr<void> writer = Fixture().OpenForWriting(P("in/busy.csv"));
    for (const ClaimRefusal& c : kClaimRefusals) {
        SCOPED_TRACE(c.name);
        if (!links && c.status == kAccessDenied && std::string(c.path) == "in/link.csv")
            continue;
        std::unique_ptr<IClaimedFile> claimed;
        Get().system.StoreLastError(kSuccess);
        EXPECT_EQ(c.status, files.ClaimFile(P(c.path), &claimed));
        // The refusal is also recorded as the last error, which was cleared just before.
        EXPECT_EQ(c.status, Get().system.LastError());
        EXPECT_EQ(nullptr, claimed);
    }
    // None of the refused paths may be moved, changed or deleted by the attempt.
    EXPECT_EQ("half", Fixture().Content(P("in/busy.csv")).value_or("(gone)"));
    EXPECT_EQ("target", Fixture().Content(P("target.csv")).value_or("(gone)"));
    EXPECT_TRUE(files.Exists(P("in/sub")));

    // The writer done, the same file is claimed.
    writer.reset();
    std::unique_ptr<IClaimedFile> claimed;
    // Once the writer closes, the same file can be claimed.
    EXPECT_EQ(kSuccess, files.ClaimFile(P("in/busy.csv"), &claimed));
}

}  // namespace
