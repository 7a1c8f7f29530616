// Counting walk speed: the walk that counts an upload selection's files and
// bytes, against `du -sb` on the same tree, both on a warm page cache. Each
// contender runs three times and the best time counts; the walk's count must
// match the tree, or the figure is void.

#include "bench_walk.h"

#include "BenchTiming.h"
#include "UploadAdmission.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {


bool makeTree(const QString &root, int folders, int filesPerFolder)
{
    for (int f = 0; f < folders; ++f) {
        const QString folder = QStringLiteral("%1/f%2").arg(root).arg(f);
        if (!QDir().mkpath(folder))
            return false;
        for (int n = 0; n < filesPerFolder; ++n) {
            QFile file(QStringLiteral("%1/file%2.txt").arg(folder).arg(n));
            if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(n)) < 1)
                return false;
        }
    }
    return true;
}

bool runDu(const QString &root)
{
    QProcess du;
    du.setStandardOutputFile(QProcess::nullDevice());
    du.start(QStringLiteral("du"), {QStringLiteral("-sb"), root});
    return du.waitForFinished(600000) && du.exitStatus() == QProcess::NormalExit && du.exitCode() == 0;
}

} // namespace

int benchCountingWalk(int folders, int filesPerFolder)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("tree"));
    const qint64 expected = qint64(folders) * filesPerFolder;
    std::printf("counting walk: %lld files in %d folders\n", static_cast<long long>(expected), folders);
    if (!dir.isValid() || !makeTree(root, folders, filesPerFolder)) {
        std::printf("could not make the tree\n");
        return 1;
    }
    // Both read the tree once first, so both meet a warm cache.
    if (!runDu(root)) {
        std::printf("du -sb did not run\n");
        return 1;
    }
    qint64 counted = 0;
    const double walk = bestSeconds([&] {
        counted = UploadAdmission::measure({root}).files;
        return counted == expected;
    });
    if (walk < 0) {
        std::printf("the walk counted %lld files, not %lld\n", static_cast<long long>(counted),
                    static_cast<long long>(expected));
        return 1;
    }
    const double du = bestSeconds([&] { return runDu(root); });
    if (du <= 0) {
        std::printf("du -sb did not run\n");
        return 1;
    }
    const double ratio = walk / du;
    std::printf("%-24s %10.1f ms\n", "counting walk", walk * 1000);
    std::printf("%-24s %10.1f ms\n", "du -sb", du * 1000);
    std::printf("goal counting-walk: %.2fx du -sb (target <= 1.00x) %s\n", ratio, ratio <= 1.0 ? "met" : "short");
    std::fflush(stdout);
    return 0;
}
