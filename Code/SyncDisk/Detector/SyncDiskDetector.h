#pragma once

#include "SyncDisk.h"

#include <memory>

// Watches one sync folder's local root and turns what happens on disk into
// the folder's local event notifications: live changes from the file event
// stream, and a full scan against the rows in step for what changed while
// nobody watched. Download-only folders are not watched.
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

private:
    struct Private;
    std::unique_ptr<Private> d;
};
