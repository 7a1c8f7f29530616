// Content hash speed: both routes against `openssl dgst -sha256` on the same
// file in the page cache.
//
//   bench-hash [--size MiB] [--dir folder]
//
// The file (1 GiB by default) is written to a temporary folder, read once so
// that it sits in the page cache, then each contender runs three times and
// the best time counts.

#include "BenchTiming.h"
#include "NDUtilHash.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kRuns = 3;
constexpr qint64 MiB = 1024 * 1024;

// Fills the file with pseudo-random data in 4 MiB chunks. The generator's seed is fixed, so every
// run with the same size hashes the same bytes.
bool writeTestFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator generator(42);
    QByteArray chunk(4 * MiB, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += chunk.size()) {
        // fillRange counts 32-bit words, not bytes, hence the division by 4.
        generator.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        // The last chunk is cut to what remains: for 6 MiB the loop writes 4 MiB, then 2 MiB.
        const qint64 length = std::min<qint64>(chunk.size(), size - written);
        if (file.write(chunk.constData(), length) != length)
            return false;
    }
    return true;
}

// ru_maxrss is in KiB on Linux and is a high-water mark that never falls during the process.
// RUSAGE_SELF leaves out the openssl child processes.
qint64 peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Judges the unrounded ratio, so 1.004 prints as 1.00 and is still short.
void printGoal(const char *name, double ratio)
{
    std::printf("goal %s: %.2f (target <= 1.00 x openssl dgst -sha256) %s\n", name, ratio,
                ratio > 0 && ratio <= 1.0 ? "met" : "short");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("size"), QStringLiteral("file size in MiB (default 1024)"), QStringLiteral("MiB"),
                      QStringLiteral("1024")});
    parser.addOption({QStringLiteral("dir"), QStringLiteral("folder for the test file"), QStringLiteral("folder")});
    parser.process(app);

    // Text that is not a number converts to 0, which the size check below rejects.
    const qint64 size = parser.value(QStringLiteral("size")).toLongLong() * MiB;
    // QTemporaryDir replaces the XXXXXX with a unique suffix and deletes the folder with the test
    // file when main returns.
    QTemporaryDir dir(parser.isSet(QStringLiteral("dir"))
                          ? parser.value(QStringLiteral("dir")) + QStringLiteral("/bench-hash-XXXXXX")
                          : QDir::tempPath() + QStringLiteral("/bench-hash-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    if (size <= 0 || !dir.isValid() || !writeTestFile(path, size)) {
        std::fprintf(stderr, "cannot write the test file in %s\n", qPrintable(dir.path()));
        return 1;
    }

    QString referenceDigest;
    const auto openssl = [&] {
        QProcess process;
        process.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), path});
        // The wait has no time limit, because a large file can take longer than Qt's default of 30
        // seconds.
        if (!process.waitForFinished(-1) || process.exitCode() != 0)
            return false;
        referenceDigest = QString::fromLatin1(process.readAllStandardOutput()).trimmed();
        return true;
    };
    openssl(); // brings the file into the page cache

    // Taken after the test file is written, so the 4 MiB write buffer is already in the mark and
    // only a rise above it counts as growth.
    const qint64 residentBefore = peakResidentKiB();
    std::optional<QString> handleHash;
    std::optional<QString> streamHash;
    const double reference = bestSeconds(openssl, kRuns);
    // The assignment inside bool() keeps the digest for the comparison below and reports an empty
    // optional as a failed run.
    const double handle = bestSeconds([&] { return bool(handleHash = NDUtil::fileHash(path)); }, kRuns);
    const double streaming = bestSeconds([&] { return bool(streamHash = NDUtil::createFileHash(path)); }, kRuns);
    const qint64 residentGrowthKiB = peakResidentKiB() - residentBefore;

    // Past this check both optionals hold the same digest, which the dereference of handleHash
    // below relies on.
    if (reference < 0 || handle < 0 || streaming < 0 || handleHash != streamHash) {
        std::fprintf(stderr, "a contender failed or the routes disagree\n");
        return 1;
    }

    const double mib = double(size) / MiB;
    std::printf("file: %s, %.0f MiB, in the page cache; best of %d runs\n", qPrintable(path), mib, kRuns);
    std::printf("%-28s %10s %12s %8s\n", "contender", "seconds", "MiB/s", "ratio");
    std::printf("%-28s %10.3f %12.0f %8.2f\n", "openssl dgst -sha256", reference, mib / reference, 1.0);
    std::printf("%-28s %10.3f %12.0f %8.2f\n", "fileHash (handle route)", handle, mib / handle, handle / reference);
    std::printf("%-28s %10.3f %12.0f %8.2f\n", "createFileHash (streaming)", streaming, mib / streaming,
                streaming / reference);
    std::printf("content hash: %s\n", qPrintable(*handleHash));
    std::printf("peak resident memory growth while hashing: %lld KiB\n", static_cast<long long>(residentGrowthKiB));
    printGoal("hash handle route", handle / reference);
    printGoal("hash streaming route", streaming / reference);
    // The limit is half the file, capped at 64 MiB: 64 MiB for the default 1024 MiB file, 50 MiB
    // for a 100 MiB one.
    const bool boundedMemory = residentGrowthKiB * 1024 < std::min<qint64>(size / 2, 64 * MiB);
    std::printf("goal hash memory: %lld KiB growth (target < %lld KiB, never the whole file) %s\n",
                static_cast<long long>(residentGrowthKiB), static_cast<long long>(std::min<qint64>(size / 2, 64 * MiB) / 1024),
                boundedMemory ? "met" : "short");
    // A goal that falls short is only printed; the exit code is 1 only for a setup failure, a
    // failed contender or differing digests.
    return 0;
}
