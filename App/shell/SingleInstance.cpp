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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxMessageBytes = 64;
// A socket address holds the path and its closing NUL.
constexpr qsizetype kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// Nobody but this user can enter, list or replace anything in it: a folder
// itself (not a link to one), owned by the user, without group or other bits.
bool isOwnerOnlyFolder(const QString &path)
{
    struct stat info{};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

QString socketIn(const QString &folder, const QString &name)
{
    const QString path = folder + u'/' + name;
    if (QFile::encodeName(path).size() > kMaxSocketPath || !isOwnerOnlyFolder(folder))
        return {};
    return path;
}

// Whether the process at the other end of a connected local socket runs as
// this user: the kernel's word, taken when the connection was made.
bool peerIsThisUser(qintptr descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return descriptor >= 0
        && ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
        && length == sizeof credentials && credentials.uid == ::geteuid();
}

} // namespace

SingleInstance::SingleInstance(const QString &folder, QObject *parent)
    : QObject(parent), m_folder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
{
}

SingleInstance::~SingleInstance()
{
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
    if (QString inData = socketIn(m_folder, QStringLiteral("NimbraBox.sock")); !inData.isEmpty())
        return inData;
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(m_folder), QCryptographicHash::Sha256).toHex().left(24);
    const QString name = QStringLiteral("nimbrabox-") + QString::fromLatin1(hash);
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (QString inRuntime = socketIn(runtime, name); !inRuntime.isEmpty())
        return inRuntime;
    // The shared temporary folder is anyone's: only a folder of the user's
    // own in it will do, and one that someone else made first is refused.
    const QString own = QDir::tempPath() + QStringLiteral("/nimbrabox-%1").arg(::geteuid());
    if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return socketIn(own, name);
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
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_lockFd = fd;
        return Lock::Taken;
    }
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
    const QString name = serverName();
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(qMin(timeoutMs, 1000)))
        return false;
    if (!peerIsThisUser(socket.socketDescriptor())) {
        NBLogError(QStringLiteral("%1 is held by another user: nothing handed over").arg(name));
        return false;
    }
    socket.write(ActivateMessage);
    socket.write("\n");
    if (!socket.waitForBytesWritten(qMax(timeoutMs, 1000)))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return true;
}

void SingleInstance::listen()
{
    const QString name = serverName();
    if (name.isEmpty()) {
        NBLogError(QStringLiteral("later launches cannot reach this instance: no folder of this user's own "
                                  "for its socket"));
        return;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A name left by an instance that died is ours to remove: the lock says
    // nobody else is listening on it.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name)) {
        NBLogError(QStringLiteral("later launches cannot reach this instance: %1").arg(m_server->errorString()));
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            if (!peerIsThisUser(socket->socketDescriptor())) {
                NBLogError(QStringLiteral("a process of another user knocked at the instance: refused"));
                socket->abort();
                socket->deleteLater();
                continue;
            }
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readClient(socket); });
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
