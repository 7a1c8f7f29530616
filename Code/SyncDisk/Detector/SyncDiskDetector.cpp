#include "SyncDiskDetector.h"

// Placeholder bodies until the detector is written.

struct SyncDiskDetector::Private
{
    std::shared_ptr<SyncDisk> syncDisk;
};

SyncDiskDetector::SyncDiskDetector(std::shared_ptr<SyncDisk> syncDisk)
    : d(std::make_unique<Private>())
{
    d->syncDisk = std::move(syncDisk);
}

SyncDiskDetector::~SyncDiskDetector() = default;
void SyncDiskDetector::detectorStart() {}
void SyncDiskDetector::detectorStop() {}
void SyncDiskDetector::ScanningLocalFile() {}
bool SyncDiskDetector::isScanning() const { return false; }
