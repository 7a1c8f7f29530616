#pragma once

#include "Entry.h"

// Which version of a file the server holds now, next to the one a row
// records. A change that reaches one side is applied over the version the
// row names only: a delete sent over another device's edit would take the
// edit with it, and an older version brought down over the row's would take
// back a save that the server already holds.
//
// Threads: compare waits for the server's answer, so it runs on a worker,
// never on the main thread.
class SyncDiskServerVersion
{
public:
    enum class Holds {
        Recorded,   // the version the row records
        Other,      // another version: `entry` is the server's
        Gone,       // nothing at the path any more
        Unknown,    // no usable answer: nothing can be concluded
    };
    struct Answer
    {
        Holds holds = Holds::Unknown;
        Entry entry;
    };

    // The same version: equal revisions, or, where either revision is
    // missing or they differ, equal content hashes (the same bytes stored
    // again lose nothing).
    static bool isSameVersion(const Entry &recorded, const Entry &remote);

    // Asks the server for the item at the path the row's entry names.
    static Answer compare(const Entry &recorded);
};
