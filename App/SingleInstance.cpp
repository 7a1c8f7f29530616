/*
 * Lets one process per folder be the primary instance: a file lock decides which, and a local
 * socket lets later launches reach it. claim() tries the lock and, while another process holds it,
 * tries to hand over to that process, until one of the two works or the time is up. The primary
 * listens and emits activateRequested() for each activation line it reads. Lock file and server
 * name both come from the folder, so launches meet only when they name the same one.
 */
#include "SingleInstance.h"

#include "NBLog.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxMessageBytes = 64;

} // namespace

// Made absolute and cleaned, so that different spellings such as "data" and "data/../data" lead to
// the same lock and server name.
SingleInstance::SingleInstance(const QString &folder, QObject *parent)
    : QObject(parent), m_folder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
{
}

SingleInstance::~SingleInstance()
{
    // The server goes before the lock. In the other order a new instance could take the lock and
    // listen on the same name while this one is still closing its server.
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::lockFilePath() const
{
    return m_folder + QStringLiteral("/NimbraBox.lock");
}

QString SingleInstance::serverName() const
{
    // A hash cut to 24 hex digits gives a name of fixed length whatever the folder's; paths of
    // Unix sockets are limited to about a hundred bytes.
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(m_folder), QCryptographicHash::Sha256).toHex().left(24);
    const QString name = QStringLiteral("nimbrabox-") + QString::fromLatin1(hash);
    // The user's runtime folder is the user's alone; elsewhere (the shared
    // temporary folder) the server restricts who may connect.
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + u'/' + name;
    return name;
}

SingleInstance::Lock SingleInstance::tryLock()
{
    // Close-on-exec: a program the application starts must not keep the lock
    // alive after the application ended.
    const int fd = ::open(QFile::encodeName(lockFilePath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_error = QStringLiteral("cannot open %1: %2").arg(lockFilePath(), QString::fromLocal8Bit(std::strerror(errno)));
        return Lock::Error;
    }
    // The lock lasts as long as the descriptor is open, and the kernel drops it when the process
    // ends, even by a crash. A lock file left on disk therefore blocks nobody.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_lockFd = fd;
        return Lock::Taken;
    }
    // Saved first, because close() may change errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return Lock::Held;
    m_error = QStringLiteral("cannot lock %1: %2").arg(lockFilePath(), QString::fromLocal8Bit(std::strerror(error)));
    return Lock::Error;
}

SingleInstance::Claim SingleInstance::claim(int answerTimeoutMs)
{
    if (isPrimary())
        return Claim::Primary;
    m_error.clear();
    const QDeadlineTimer deadline(answerTimeoutMs);
    // The lock is tried again in each round, since its holder may have ended meanwhile, or may
    // have the lock but not listen yet.
    while (true) {
        switch (tryLock()) {
        case Lock::Taken:
            listen();
            return Claim::Primary;
        case Lock::Error:
            return Claim::Failed;
        case Lock::Held:
            break;
        }
        // Comes before the check of the deadline, so even claim(0) tries the lock and a handover
        // once.
        if (handOver(int(qMax<qint64>(deadline.remainingTime(), 0))))
            return Claim::HandedOver;
        if (deadline.hasExpired())
            break;
        QThread::msleep(100);
    }
    m_error = QStringLiteral("another instance holds %1 but does not answer").arg(lockFilePath());
    return Claim::Unanswered;
}

bool SingleInstance::handOver(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    // One attempt waits a second at most, so that a long timeout still returns to the lock: 5000
    // becomes 1000, 300 stays 300.
    if (!socket.waitForConnected(qMin(timeoutMs, 1000)))
        return false;
    socket.write(ActivateMessage);
    socket.write("\n");
    // Once connected, the message gets at least a second, even when the caller's time is nearly
    // used up.
    if (!socket.waitForBytesWritten(qMax(timeoutMs, 1000)))
        return false;
    socket.disconnectFromServer();
    // The socket may already be closed here, and then there is nothing to wait for.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return true;
}

void SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A name left by an instance that died is ours to remove: the lock says
    // nobody else is listening on it.
    QLocalServer::removeServer(serverName());
    // A failure leaves the lock in force: this instance stays primary, and later launches end as
    // Unanswered.
    if (!m_server->listen(serverName())) {
        NBLogError(QStringLiteral("later launches cannot reach this instance: %1").arg(m_server->errorString()));
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so all are taken.
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readClient(socket); });
            // Data that came before readyRead was connected would raise no further signal, so it
            // is read at once.
            readClient(socket);
        }
    });
}

void SingleInstance::readClient(QLocalSocket *socket)
{
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(kMaxMessageBytes + 1).trimmed();
        if (line == ActivateMessage)
            Q_EMIT activateRequested();
    }
    // Nobody sends more than one short line: anything else is dropped.
    if (socket->bytesAvailable() > kMaxMessageBytes)
        socket->abort();
}
