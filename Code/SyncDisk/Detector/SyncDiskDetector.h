#pragma once

#include "SyncDisk.h"

#include <chrono>
#include <functional>
#include <memory>

// Watches one sync folder's local root and turns what happens on disk into
// the folder's local event notifications: live changes from the file event
// stream, and a full scan against the rows in step for what changed while
// nobody watched. Download-only folders are not watched.
//
// Threads: batches of the event stream are handled on the stream's thread and
// a scan runs on a thread of its own; notifications are posted on the thread
// that reports. Start, stop and scan requests may come from any thread,
// including an observer of the detector's own notifications.
//
// A scan never reads an empty root with rows in step below it, or a folder it
// could not list, as removals: the folder goes unavailable (state 6) instead.
class SyncDiskDetector
{
public:
    explicit SyncDiskDetector(std::shared_ptr<SyncDisk> syncDisk);
    ~SyncDiskDetector();
    SyncDiskDetector(const SyncDiskDetector &) = delete;
    SyncDiskDetector &operator=(const SyncDiskDetector &) = delete;

    void detectorStart();
    void detectorStop();
    // Starts a full scan (also asked for by the queue after a transfer ends).
    void ScanningLocalFile();
    // True from the moment a scan is asked for until it ends or is stopped.
    bool isScanning() const;
    // Called on the scan's thread each time a scan ends with none after it.
    void setScanEnded(std::function<void()> ended);

    // Deliberate throttles of a scan, so that large folders leave the
    // machine responsive (Clock::pause).
    static constexpr std::chrono::milliseconds kRowPause{1};       // per row loaded
    static constexpr std::chrono::milliseconds kItemPause{1};      // per item walked
    static constexpr std::chrono::milliseconds kRemovalPause{1};   // per removal reported

    struct Core;

private:
    std::shared_ptr<Core> d;
};
