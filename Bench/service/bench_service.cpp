// Throughput of the local service next to a plain static file server:
// curl downloading 1 GiB through "/dl_router/databox" and from nginx, and
// curl posting 4 MiB chunks to "/chunked_upload".

#include "ContentHash.h"
#include "LocalService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTcpSocket>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// Must be a multiple of Block: prepareFile() writes whole blocks only, and curlDownload() accepts
// a transfer only if exactly this many bytes arrived.
constexpr qint64 FileSize = qint64(1) << 30;
constexpr qint64 Block = ContentHash::BlockSize;
constexpr int Runs = 3;
constexpr int UploadChunks = 64;

quint16 freePort()
{
    // Listening on port 0 makes the system pick an unused port. The probe closes when the function
    // returns, which frees the port for nginx to bind.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool waitForPort(quint16 port)
{
    // A refused connection fails at once, so the pause is what spaces the attempts. The 100 rounds
    // take about 5 seconds if each is refused and up to 15 if each runs into its 100 ms timeout.
    for (int i = 0; i < 100; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(100))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// The same seed gives the same bytes. main() relies on this to rebuild the uploaded chunks when it
// checks that they were stored, instead of keeping them in memory.
QByteArray randomBlock(quint32 seed)
{
    QByteArray data(Block, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(data.data()), int(Block / 4));
    return data;
}

// Writes the test file and stores the same bytes in the service, block by block.
QStringList prepareFile(const QString &path, BlockStore &blocks)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QStringList digests;
    for (qint64 offset = 0; offset < FileSize; offset += Block) {
        // The block's index is its seed, so the file's blocks use seeds from 0 upwards. The
        // digests are collected in file order, which is the order storeFile() is given them in.
        const QByteArray block = randomBlock(quint32(offset / Block));
        file.write(block);
        digests << ContentHash::blockDigest(block);
        blocks.put(digests.last(), block);
    }
    return digests;
}

// Best of several runs: bytes per second reported by curl.
double curlDownload(const QStringList &arguments)
{
    double best = 0;
    for (int run = 0; run < Runs; ++run) {
        QProcess curl;
        // The body goes to /dev/null, so standard output holds just the three fields of the -w
        // format: status, bytes received and bytes per second.
        curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                                        QStringLiteral("-w"), QStringLiteral("%{http_code} %{size_download} %{speed_download}")}
                                               + arguments);
        curl.waitForFinished(-1);
        const QByteArray text = curl.readAllStandardOutput();
        const QList<QByteArray> out = text.split(' ');
        // An error page or a short transfer could show a high speed, so anything but status 200
        // with the full size gives up and returns 0, whatever earlier runs measured.
        if (out.size() != 3 || out[0] != "200" || out[1].toLongLong() != FileSize) {
            fprintf(stderr, "curl failed: %s\n", text.constData());
            return 0;
        }
        best = std::max(best, out[2].toDouble());
    }
    return best;
}

QString writeNginxConfig(const QString &root, const QString &www, quint16 port)
{
    const QString config = root + QStringLiteral("/nginx.conf");
    QFile file(config);
    file.open(QIODevice::WriteOnly);
    // "daemon off" keeps nginx in the foreground, so the process started by main() is the one that
    // terminate() reaches. The pid file, error log and temporary paths all lie under the work
    // directory, so nginx needs no system directories. The file is closed when this function
    // returns, which is before nginx is started.
    file.write(QStringLiteral(
                   "worker_processes 1;\ndaemon off;\npid %1/nginx.pid;\nerror_log %1/error.log;\n"
                   "events { worker_connections 64; }\n"
                   "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                   "  client_body_temp_path %1/body;\n  proxy_temp_path %1/proxy;\n  fastcgi_temp_path %1/fastcgi;\n"
                   "  uwsgi_temp_path %1/uwsgi;\n  scgi_temp_path %1/scgi;\n"
                   "  server { listen 127.0.0.1:%2; root %3; }\n}\n")
                   .arg(root)
                   .arg(port)
                   .arg(www)
                   .toUtf8());
    return config;
}

void printRow(const char *what, double bytesPerSecond)
{
    printf("%-46s %10.1f MiB/s\n", what, bytesPerSecond / (1024 * 1024));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Declared before the service, so the directory is removed only after the service has been
    // destroyed.
    QTemporaryDir work;
    const QString www = work.filePath(QStringLiteral("www"));
    QDir().mkpath(www);
    // nginx's worker reads as an unprivileged user.
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    // QTemporaryDir creates its directory for the owner alone, so both levels have to be opened
    // before another user can reach the file.
    QFile::setPermissions(work.path(), readable);
    QFile::setPermissions(www, readable);

    ServiceOptions options;
    options.dataDir = work.filePath(QStringLiteral("service"));
    LocalService service(options);
    ServiceContext &context = service.context();
    printf("Preparing a 1 GiB file...\n");
    fflush(stdout);
    const QStringList digests = prepareFile(www + QStringLiteral("/big.bin"), context.blocks);
    QFile::setPermissions(www + QStringLiteral("/big.bin"), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const qint64 user = context.accounts.addUser(QStringLiteral("bench"), QStringLiteral("bench")).value().id;
    // Only the digests are passed here; the bytes are already in the block store from
    // prepareFile(). The file is set up through the service's own objects, without a single HTTP
    // request.
    context.tree.storeFile(SpaceRef{user, QStringLiteral("self")}, QStringLiteral("/big.bin"), user, digests, FileSize, true, -1);
    const Session session = context.accounts.openSession(user);
    if (!service.start()) {
        fprintf(stderr, "The service did not start\n");
        return 1;
    }
    const QString cookie = QStringLiteral("Cookie: X-NIMBRA-SESS-ID=%1;").arg(session.sid);

    const quint16 nginxPort = freePort();
    QProcess nginx;
    nginx.start(QStringLiteral("nginx"), {QStringLiteral("-c"), writeNginxConfig(work.path(), www, nginxPort),
                                          QStringLiteral("-p"), work.path(), QStringLiteral("-e"), work.filePath(QStringLiteral("error.log"))});
    // waitForStarted() only tells that the process was launched. The port check makes sure nginx
    // accepts connections before the first download is timed.
    if (!nginx.waitForStarted() || !waitForPort(nginxPort)) {
        fprintf(stderr, "nginx did not start: %s\n", nginx.readAllStandardError().constData());
        return 1;
    }

    // A request carries both parts of the session: the id in the cookie and the csrf value in the
    // S parameter.
    const QString serviceUrl = service.baseUrl() + QStringLiteral("/v2/dl_router/databox/big.bin?path_type=self&S=") + session.csrf;
    const QString nginxUrl = QStringLiteral("http://127.0.0.1:%1/big.bin").arg(nginxPort);
    curlDownload({nginxUrl});  // warm the page cache for both (same bytes, two copies)
    const double nginxSpeed = curlDownload({nginxUrl});
    const double serviceSpeed = curlDownload({QStringLiteral("-H"), cookie, serviceUrl});
    // Stopped before the uploads, so nginx takes no share of the machine while they are timed.
    nginx.terminate();
    nginx.waitForFinished();

    // Chunk uploads: fresh blocks, one curl process reusing its connection.
    const QString uploadId = context.accounts.openUpload(user);
    QStringList arguments{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null")};
    for (int i = 0; i < UploadChunks; ++i) {
        // These seeds lie well above those of the big file, so the chunks are new to the block
        // store. Chunks it already held would count as stored below even if their upload had
        // failed.
        const QByteArray chunk = randomBlock(quint32(100000 + i));
        const QString path = work.filePath(QStringLiteral("chunk%1").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(chunk);
        file.close();
        if (i > 0)
            arguments << QStringLiteral("--next") << QStringLiteral("-s") << QStringLiteral("-o") << QStringLiteral("/dev/null");
        // -T would send the file with PUT, so -X changes the method to POST. The empty "Expect:"
        // keeps curl from announcing the body and waiting for a 100 Continue answer before it
        // sends each chunk. Options don't carry over "--next", so each chunk repeats its own.
        arguments << QStringLiteral("-H") << cookie << QStringLiteral("-H")
                  << QStringLiteral("Content-Type: application/x-www-form-urlencoded") << QStringLiteral("-H")
                  << QStringLiteral("Expect:") << QStringLiteral("-X") << QStringLiteral("POST") << QStringLiteral("-T") << path
                  << service.baseUrl() + QStringLiteral("/v2/chunked_upload?upload_id=%1&hash=%2&offset=0&S=%3")
                                             .arg(uploadId, ContentHash::blockDigest(chunk), session.csrf);
    }
    // Chunk files and digests are ready by now. The time covers the start of curl and all the
    // posts.
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    curl.waitForFinished(-1);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // The answers went to /dev/null, so success is read from the block store instead. Unless all
    // 64 chunks are there, the speed is reported as 0 rather than worked out from bytes that never
    // arrived.
    int stored = 0;
    for (int i = 0; i < UploadChunks; ++i)
        stored += context.blocks.contains(ContentHash::blockDigest(randomBlock(quint32(100000 + i)))) ? 1 : 0;
    const double uploadSpeed = stored == UploadChunks ? double(UploadChunks) * double(Block) / seconds : 0;

    // A failed download has speed 0. If nginx failed, the ratio is set to 0 instead of dividing by
    // zero, and the goal prints "short". With nginx at 2000 MiB/s and the service at 1500, the
    // ratio is 0.75 and the goal is met.
    const double ratio = nginxSpeed > 0 ? serviceSpeed / nginxSpeed : 0;
    printf("\n%-46s %16s\n", "measure", "throughput");
    printRow("curl download, nginx (static file)", nginxSpeed);
    printRow("curl download, /dl_router/databox", serviceSpeed);
    printRow("curl upload, /chunked_upload (4 MiB chunks)", uploadSpeed);
    printf("%-46s %10.2f\n", "download ratio (service / nginx)", ratio);
    printf("goal download ratio: %.2f (target >= 0.70) %s\n", ratio, ratio >= 0.7 ? "met" : "short");
    service.stop();
    return 0;
}
