#include "SingleInstance.h"
#include "TestRegistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The environment as a launch without a runtime folder sees it, with the
// temporary folder the test's own.
class NoRuntimeFolder
{
public:
    NoRuntimeFolder()
        : m_runtime(qgetenv("XDG_RUNTIME_DIR")), m_hadRuntime(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")),
          m_tmp(qgetenv("TMPDIR")), m_hadTmp(qEnvironmentVariableIsSet("TMPDIR"))
    {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    }
    ~NoRuntimeFolder()
    {
        if (m_hadRuntime)
            qputenv("XDG_RUNTIME_DIR", m_runtime);
        if (m_hadTmp)
            qputenv("TMPDIR", m_tmp);
        else
            qunsetenv("TMPDIR");
    }
    QString tempPath() const { return m_temp.path(); }
    QString perUserFolder() const { return m_temp.path() + QStringLiteral("/nimbrabox-%1").arg(::geteuid()); }

private:
    QTemporaryDir m_temp;
    QByteArray m_runtime;
    bool m_hadRuntime;
    QByteArray m_tmp;
    bool m_hadTmp;
};

// Where the socket of a data folder used to be named without a runtime
// folder: the shared temporary folder, which anyone may bind first.
QString formerName(const QString &folder)
{
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(QDir::cleanPath(folder)),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(24);
    return QStringLiteral("nimbrabox-") + QString::fromLatin1(hash);
}

enum class Place { DataFolder, PerUserFolder, Nowhere };

} // namespace

Q_DECLARE_METATYPE(Place)

// One instance per user: a later launch reaches the instance of its own
// user and nobody else's, however the shared temporary folder looks.
class tst_SingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Someone bound the name the instance used to take in the shared
    // temporary folder: the later launch still wakes the real instance, and
    // the squatter hears nothing.
    void squatterAtTheFormerNameHearsNothing()
    {
        NoRuntimeFolder environment;
        QTemporaryDir data;
        SingleInstance first(data.path());
        QCOMPARE(first.claim(), SingleInstance::Claim::Primary);
        QSignalSpy woken(&first, &SingleInstance::activateRequested);

        QLocalServer squatter;
        QLocalServer::removeServer(formerName(data.path()));
        QVERIFY(squatter.listen(formerName(data.path())));

        SingleInstance second(data.path());
        QCOMPARE(second.claim(1000), SingleInstance::Claim::HandedOver);
        QVERIFY(woken.wait(3000));
        QTest::qWait(100);
        QVERIFY(!squatter.hasPendingConnections());
    }

    // Where the socket goes, by who may enter the folders on the way: the
    // data folder when it is the user's alone, else a per-user folder made
    // 0700 in the temporary folder, and nowhere when that one is anyone
    // else's, open to others or a link. Without a place a later launch
    // reports that nobody answered; it never reports a hand-over.
    void socketOnlyInTheUsersOwnFolder_data()
    {
        QTest::addColumn<int>("dataMode");
        QTest::addColumn<QString>("perUser");   // what is at the per-user folder's path beforehand
        QTest::addColumn<Place>("place");

        QTest::newRow("data folder the user's alone") << 0700 << "" << Place::DataFolder;
        QTest::newRow("data folder open: per-user folder made") << 0755 << "" << Place::PerUserFolder;
        QTest::newRow("per-user folder made before, owner-only") << 0755 << "folder 0700" << Place::PerUserFolder;
        QTest::newRow("per-user folder open to others") << 0755 << "folder 0777" << Place::Nowhere;
        QTest::newRow("per-user folder a link to an owner-only one") << 0755 << "link" << Place::Nowhere;
        if (::geteuid() == 0)
            QTest::newRow("per-user folder another user's") << 0755 << "other owner" << Place::Nowhere;
    }

    void socketOnlyInTheUsersOwnFolder()
    {
        QFETCH(int, dataMode);
        QFETCH(QString, perUser);
        QFETCH(Place, place);

        NoRuntimeFolder environment;
        QTemporaryDir data;
        QVERIFY(::chmod(QFile::encodeName(data.path()).constData(), mode_t(dataMode)) == 0);
        const QByteArray perUserPath = QFile::encodeName(environment.perUserFolder());
        if (perUser.startsWith(QLatin1String("folder"))) {
            QVERIFY(::mkdir(perUserPath.constData(), 0700) == 0);
            QVERIFY(::chmod(perUserPath.constData(), perUser.endsWith(QLatin1String("0777")) ? 0777 : 0700) == 0);
        } else if (perUser == QLatin1String("link")) {
            const QByteArray target = QFile::encodeName(environment.tempPath() + QStringLiteral("/elsewhere"));
            QVERIFY(::mkdir(target.constData(), 0700) == 0);
            QVERIFY(::symlink(target.constData(), perUserPath.constData()) == 0);
        } else if (perUser == QLatin1String("other owner")) {
            QVERIFY(::mkdir(perUserPath.constData(), 0700) == 0);
            QVERIFY(::chown(perUserPath.constData(), 65534, 65534) == 0);
        }

        SingleInstance first(data.path());
        const QString name = first.serverName();
        switch (place) {
        case Place::DataFolder:
            QCOMPARE(name, data.path() + QStringLiteral("/NimbraBox.sock"));
            break;
        case Place::PerUserFolder:
            QVERIFY2(name.startsWith(environment.perUserFolder() + u'/'), qPrintable(name));
            break;
        case Place::Nowhere:
            QVERIFY2(name.isEmpty(), qPrintable(name));
            break;
        }
        QCOMPARE(first.claim(), SingleInstance::Claim::Primary);
        if (place == Place::PerUserFolder) {
            struct stat info{};
            QVERIFY(::lstat(perUserPath.constData(), &info) == 0);
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(int(info.st_mode & 0777), 0700);
        }
        QSignalSpy woken(&first, &SingleInstance::activateRequested);

        SingleInstance second(data.path());
        const SingleInstance::Claim claim = second.claim(300);
        if (place == Place::Nowhere) {
            QCOMPARE(claim, SingleInstance::Claim::Unanswered);
            return;
        }
        QCOMPARE(claim, SingleInstance::Claim::HandedOver);
        QVERIFY(woken.wait(3000));
    }

    // A process of another user listening where the instance's socket
    // belongs is told nothing: the later launch checks who answers before
    // it writes a byte. Only root can play the other user.
    void listenerOfAnotherUserIsToldNothing()
    {
        if (::geteuid() != 0)
            QSKIP("playing another user takes root");
        QTemporaryDir data;
        SingleInstance first(data.path());
        QCOMPARE(first.claim(), SingleInstance::Claim::Primary);
        const QByteArray path = QFile::encodeName(first.serverName());
        QVERIFY(!path.isEmpty());

        // The stand-in takes the socket's place while the instance runs,
        // then listens as "nobody"; it reports on the pipe what it was told.
        int report[2];
        QVERIFY(::pipe(report) == 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(report[0]);
            const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            ::unlink(path.constData());
            if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
                || ::syscall(SYS_setresuid, 65534, 65534, 65534) != 0 || ::listen(listener, 4) != 0)
                ::_exit(2);
            (void)::write(report[1], "L", 1);
            pollfd ready{listener, POLLIN, 0};
            if (::poll(&ready, 1, 3000) > 0) {
                const int connection = ::accept(listener, nullptr, nullptr);
                char heard[64];
                pollfd readable{connection, POLLIN, 0};
                ssize_t got = 0;
                if (::poll(&readable, 1, 1000) > 0)
                    got = ::read(connection, heard, sizeof heard);
                (void)::write(report[1], got > 0 ? "H" : "-", 1);
            }
            ::_exit(0);
        }
        ::close(report[1]);
        char listening = 0;
        QCOMPARE(::read(report[0], &listening, 1), ssize_t(1));
        QCOMPARE(listening, 'L');

        SingleInstance second(data.path());
        QCOMPARE(second.claim(300), SingleInstance::Claim::Unanswered);
        char heard = 0;
        const ssize_t got = ::read(report[0], &heard, 1);
        ::close(report[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        QVERIFY(got == 0 || heard == '-');
    }
};

NIMBRA_TEST(tst_SingleInstance)
#include "tst_SingleInstance.moc"
