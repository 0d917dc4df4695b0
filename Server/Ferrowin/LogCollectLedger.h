// The load ledger: a record of every loaded file, written in the load's own
// transaction, so that a file found there again (after a kill between the
// commit and the move, or a move that failed) is relocated, never loaded twice.
#pragma once
#include <cstdint>
#include <string>

// What the import learns about a file before its load.
enum class LedgerLookup {
    kNew,          // no record: load it inside a ledger transaction
    kLoaded,       // a record of this very content: relocate it as imported
    kUnprotected,  // the database has no ledger: load it as before
    kLeave,        // the ledger cannot be read now: the file stays for a later run
    kUnreadable,   // the file cannot be read: 050501, and it stays
    kTimedOut,     // its time limit passed in the hash: it fails as a timed-out load
};

// The file as it is about to be loaded.
struct LoadRecord {
    std::string name;  // base name
    std::uint64_t size = 0;
    std::string hash;  // SHA-256 of the content, lower-case hex
    // The first bytes of it that an earlier load took (a record of them is
    // in the ledger): only what follows them is loaded. 0: all of it.
    std::uint64_t loadedBefore = 0;
};
