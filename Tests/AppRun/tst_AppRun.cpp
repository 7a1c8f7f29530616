#include "LocalServiceHarness.h"
#include "TestRegistry.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 10000;

// A user's HOME of its own, with the XDG folders inside it.
class Home
{
public:
    Home()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString path() const { return m_dir.path(); }
    QString runtimeDir() const { return m_dir.filePath(QStringLiteral("run")); }
    QString dataFolder() const { return path() + QStringLiteral("/Documents/nimbra/nimbraBox"); }
    QString tmpFolder() const { return path() + QStringLiteral("/Documents/nimbra/tmp"); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--no-sandbox"));
        return env;
    }

    // The text of one element of the saved configuration; null when absent.
    QString configValue(const QString &element) const
    {
        return elementText(dataFolder() + QStringLiteral("/NimbraConfig.xml"), element);
    }

    static QString elementText(const QString &file, const QString &element)
    {
        QFile xml(file);
        if (!xml.open(QIODevice::ReadOnly))
            return {};
        QXmlStreamReader reader(&xml);
        while (reader.readNextStartElement() || !reader.atEnd()) {
            if (reader.isStartElement() && reader.name() == element)
                return reader.readElementText();
        }
        return {};
    }

private:
    QTemporaryDir m_dir;
};

// One run of the real program; its console output is the log.
class App
{
public:
    App(const Home &home, const QStringList &arguments = {})
    {
        m_process.setProcessEnvironment(home.environment());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(NIMBRABOX_PROGRAM), arguments);
    }
    ~App()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    QString output()
    {
        m_output += QString::fromUtf8(m_process.readAll());
        return m_output;
    }
    bool logged(const QString &text) { return output().contains(text); }
    bool logged(const QRegularExpression &pattern) { return output().contains(pattern); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    // Waits for the end; true when it ended by itself with that code.
    bool exitsWith(int code)
    {
        if (!m_process.waitForFinished(kWaitMs))
            return false;
        output();
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == code;
    }
    void killHard()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
    QString m_output;
};

const QString kLockHeld = QStringLiteral("instance lock held");

// The remembered rows of a database file: the table names.
QStringList tables(const QString &file)
{
    QStringList names;
    try {
        SQLite::Database db(file.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query(db, "select name from sqlite_master where type = 'table'");
        while (query.executeStep())
            names << QString::fromStdString(query.getColumn(0).getString());
    } catch (const std::exception &) {
    }
    return names;
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The state of every stored transfer row.
QStringList storedTaskStates(const QString &file)
{
    QStringList states;
    try {
        SQLite::Database db(file.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query(db, "select otherParam from DownloadTable");
        while (query.executeStep()) {
            const QJsonObject row =
                QJsonDocument::fromJson(QByteArray::fromStdString(query.getColumn(0).getString())).object();
            states << row.value(QStringLiteral("task_state")).toVariant().toString();
        }
    } catch (const std::exception &) {
    }
    return states;
}

} // namespace

// The real program, offscreen, each case in a fresh HOME against the local
// service; every expectation is given ten seconds.
class AppRunTest : public QObject
{
    Q_OBJECT

    LocalServiceHarness m_service;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QFileInfo(QStringLiteral(NIMBRABOX_PROGRAM)).isExecutable());
        QVERIFY(m_service.isRunning());
        m_service.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    }

    void cleanup() { m_service.clearFaults(); }

    void serverHostMustBeAWebAddress_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.1/");
        QTest::newRow("no scheme") << QStringLiteral("127.0.0.1:8080");
        QTest::newRow("no host") << QStringLiteral("http://");
        QTest::newRow("empty") << QString();
    }

    void serverHostMustBeAWebAddress()
    {
        QFETCH(QString, host);
        Home home;
        App app(home, {QStringLiteral("--server-host"), host});
        QVERIFY(app.exitsWith(2));
        QVERIFY2(app.logged(QStringLiteral("--server-host needs an http or https address")), qPrintable(app.output()));
        QVERIFY(!QFile::exists(home.dataFolder() + QStringLiteral("/NimbraConfig.xml")));
        QVERIFY(!app.logged(kLockHeld));
    }

    // A first start: the template's host "1" becomes the default server, the
    // databases are made, the previews' temporary folder goes (a link in it
    // is removed, its target kept) and the sign-in window opens.
    void firstStartWithTemplateConfiguration()
    {
        Home home;
        QVERIFY(QDir().mkpath(home.tmpFolder()));
        // A link to a folder: removing the link must not empty the folder.
        const QString outside = home.path() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        const QString kept = outside + QStringLiteral("/kept.txt");
        QFile target(kept);
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write("keep me");
        target.close();
        QVERIFY(QFile::link(outside, home.tmpFolder() + QStringLiteral("/link")));
        QFile preview(home.tmpFolder() + QStringLiteral("/preview.txt"));
        QVERIFY(preview.open(QIODevice::WriteOnly));
        preview.close();

        App app(home);
        QTRY_VERIFY2_WITH_TIMEOUT(app.logged(QStringLiteral("opened window WebLoginWindowController")),
                                  qPrintable(app.output()), kWaitMs);
        const QString defaultHost = Home::elementText(QStringLiteral(NIMBRA_RESOURCES_DIR "/default.xml"),
                                                      QStringLiteral("default_server_host"));
        QVERIFY(!defaultHost.isEmpty());
        QCOMPARE(home.configValue(QStringLiteral("server_host")), defaultHost);
        const QStringList made = tables(home.dataFolder() + QStringLiteral("/NDTask.db"));
        QVERIFY2(made.contains(QStringLiteral("user")) && made.contains(QStringLiteral("task")), qPrintable(made.join(u' ')));
        QVERIFY(!QFileInfo::exists(home.tmpFolder()));
        QFile check(kept);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("keep me"));
        app.signal(SIGTERM);
        QVERIFY(app.exitsWith(0));
    }

    void emptyHostOpensTheHostSettings()
    {
        Home home;
        QVERIFY(QDir().mkpath(home.dataFolder()));
        QFile templateFile(QStringLiteral(NIMBRA_RESOURCES_DIR "/NimbraConfig.xml"));
        QVERIFY(templateFile.open(QIODevice::ReadOnly));
        QByteArray xml = templateFile.readAll();
        xml.replace("<server_host>1</server_host>", "<server_host></server_host>");
        QFile config(home.dataFolder() + QStringLiteral("/NimbraConfig.xml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(xml);
        config.close();

        App app(home);
        QTRY_VERIFY2_WITH_TIMEOUT(
            app.logged(QRegularExpression(QStringLiteral("opened window SettingsWindowController with pages 16\\b"))),
            qPrintable(app.output()), kWaitMs);
        QVERIFY(!app.logged(QStringLiteral("window WebLoginWindowController")));
        app.signal(SIGTERM);
        QVERIFY(app.exitsWith(0));
    }

    // SIGTERM and SIGINT quit at once, with exit code 0; until then the
    // program runs on, with or without a window.
    void quitsOnTerminationSignals_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void quitsOnTerminationSignals()
    {
        QFETCH(int, signalNumber);
        Home home;
        App app(home, {QStringLiteral("--server-host"), m_service.baseUrl()});
        QTRY_VERIFY2_WITH_TIMEOUT(app.logged(kLockHeld), qPrintable(app.output()), kWaitMs);
        QCOMPARE(home.configValue(QStringLiteral("server_host")), m_service.baseUrl());
        // A later launch is answered: the first one is still running its loop.
        App second(home);
        QVERIFY2(second.exitsWith(0), qPrintable(second.output()));
        QVERIFY(app.isRunning());
        app.signal(signalNumber);
        QVERIFY2(app.exitsWith(0), qPrintable(app.output()));
        QVERIFY(app.logged(QStringLiteral("quitting on signal %1").arg(signalNumber)));
    }

    // A second launch hands over and ends; it never touches the running
    // instance's files (the temporary folder stays as it is).
    void secondLaunchActivatesTheFirst()
    {
        Home home;
        App first(home, {QStringLiteral("--server-host"), m_service.baseUrl()});
        // Once its launch is over: the launch itself empties the folder.
        QTRY_VERIFY2_WITH_TIMEOUT(first.logged(QStringLiteral("opened window WebLoginWindowController")),
                                  qPrintable(first.output()), kWaitMs);
        QVERIFY(QDir().mkpath(home.tmpFolder()));
        QFile inUse(home.tmpFolder() + QStringLiteral("/in-use.txt"));
        QVERIFY(inUse.open(QIODevice::WriteOnly));
        inUse.close();

        App second(home);
        QVERIFY2(second.exitsWith(0), qPrintable(second.output()));
        QVERIFY(!second.logged(kLockHeld));
        QVERIFY(QFile::exists(inUse.fileName()));
        QVERIFY(first.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(first.logged(QStringLiteral("activated by a second launch")), 2000);
        first.signal(SIGTERM);
        QVERIFY(first.exitsWith(0));
    }

    // The log file is the running instance's: a second launch says its few
    // words on its console only, and the first one's lines are in the file
    // as they happen, not when a buffer fills.
    void secondLaunchWritesNothingIntoTheFirstsLog()
    {
        Home home;
        App first(home, {QStringLiteral("--server-host"), m_service.baseUrl()});
        QTRY_VERIFY2_WITH_TIMEOUT(first.logged(kLockHeld), qPrintable(first.output()), kWaitMs);
        const QString folder = home.dataFolder() + QStringLiteral("/log");
        const QString log = folder + QStringLiteral("/NimbraBox.log");
        QTRY_VERIFY_WITH_TIMEOUT(readText(log).contains(kLockHeld), 2000);
        const QStringList files = QDir(folder).entryList(QDir::Files);

        App second(home);
        QVERIFY2(second.exitsWith(0), qPrintable(second.output()));
        const QString handedOver = QStringLiteral("another instance is running");
        QVERIFY2(second.logged(handedOver), qPrintable(second.output()));
        QTRY_VERIFY_WITH_TIMEOUT(readText(log).contains(QStringLiteral("activated by a second launch")), 2000);
        QVERIFY2(!readText(log).contains(handedOver), qPrintable(readText(log)));
        QCOMPARE(QDir(folder).entryList(QDir::Files), files);
        first.signal(SIGTERM);
        QVERIFY(first.exitsWith(0));
    }

    // The lock dies with its holder: a launch after a SIGKILL starts normally
    // and answers later launches itself (the dead one's socket name is reused).
    void startsNormallyAfterTheFirstWasKilled()
    {
        Home home;
        {
            App first(home, {QStringLiteral("--server-host"), m_service.baseUrl()});
            QTRY_VERIFY2_WITH_TIMEOUT(first.logged(kLockHeld), qPrintable(first.output()), kWaitMs);
            first.killHard();
        }
        App again(home);
        QTRY_VERIFY2_WITH_TIMEOUT(again.logged(kLockHeld), qPrintable(again.output()), kWaitMs);
        App third(home);
        QVERIFY2(third.exitsWith(0), qPrintable(third.output()));
        QVERIFY(again.isRunning());
        again.signal(SIGTERM);
        QVERIFY(again.exitsWith(0));
    }

    // A holder of the lock that never answers (hung, or not this program):
    // the launch says so and fails rather than becoming a second instance.
    void lockHeldWithoutAnAnswerFails()
    {
        Home home;
        QVERIFY(QDir().mkpath(home.dataFolder()));
        const QByteArray lockPath = QFile::encodeName(home.dataFolder() + QStringLiteral("/NimbraBox.lock"));
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        App app(home);
        const bool failed = app.exitsWith(1);
        ::close(fd);
        QVERIFY2(failed, qPrintable(app.output()));
        QVERIFY(app.logged(QStringLiteral("does not answer")));
        QVERIFY(!app.logged(kLockHeld));
    }

    // Installed under a prefix (one with a blank in it), the program finds
    // the installed resources, and the menu entry starts it by its path.
    void installedProgramUsesItsInstalledResources()
    {
        QTemporaryDir root;
        const QString prefix = root.filePath(QStringLiteral("pre fix"));
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(NIMBRA_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(NIMBRA_BUILD_DIR), QStringLiteral("--prefix"), prefix});
        QVERIFY(install.waitForFinished(60000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());
        const QString program = prefix + QStringLiteral("/bin/NimbraBox");
        QVERIFY(QFileInfo(program).isExecutable());
        QVERIFY(QFile::exists(prefix + QStringLiteral("/share/nimbra/Resources/strings/en.json")));
        QVERIFY(QFile::exists(prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/nimbrabox.svg")));

        QFile desktop(prefix + QStringLiteral("/share/applications/NimbraBox.desktop"));
        QVERIFY(desktop.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(desktop.readAll()).split(u'\n');
        QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
        for (const QString &line : {QStringLiteral("Type=Application"), QStringLiteral("Name=NimbraBox"),
                                    QStringLiteral("Exec=\"%1\"").arg(program), QStringLiteral("Icon=nimbrabox"),
                                    QStringLiteral("Categories=Network;FileTransfer;"), QStringLiteral("StartupNotify=false")})
            QVERIFY2(lines.contains(line), qPrintable(line));

        // A mark in the installed template shows which template a new
        // configuration was made from.
        QFile templateFile(prefix + QStringLiteral("/share/nimbra/Resources/NimbraConfig.xml"));
        QVERIFY(templateFile.open(QIODevice::ReadOnly));
        QByteArray xml = templateFile.readAll();
        templateFile.close();
        QVERIFY(xml.contains("<sync_path/>") || xml.contains("<sync_path></sync_path>"));
        xml.replace("<sync_path/>", "<sync_path>/installed</sync_path>");
        xml.replace("<sync_path></sync_path>", "<sync_path>/installed</sync_path>");
        QVERIFY(templateFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        templateFile.write(xml);
        templateFile.close();

        Home home;
        QProcess app;
        app.setProcessEnvironment(home.environment());
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(program, {QStringLiteral("--server-host"), m_service.baseUrl()});
        QString output;
        QTRY_VERIFY2_WITH_TIMEOUT((output += QString::fromUtf8(app.readAll())).contains(kLockHeld),
                                  qPrintable(output), kWaitMs);
        QCOMPARE(home.configValue(QStringLiteral("sync_path")), QStringLiteral("/installed"));
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(kWaitMs));
        QCOMPARE(app.exitCode(), 0);
    }

    // A remembered user signs in by itself and the stored download resumes;
    // SIGTERM then pauses it: exit 0, the row stored as paused (3).
    void terminationPausesAResumedDownload()
    {
        Home home;
        const QByteArray content(32 << 20, 'n');
        m_service.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/apprun/down.bin"), content);
        const LocalServiceHarness::SignIn session = m_service.signIn(QStringLiteral("alice"));
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/Downloads")));

        // The engine stores the row as it goes; it is killed half-way.
        Fault slow;
        slow.delayMs = 600;
        m_service.addFault(QStringLiteral("/v2/dl_router/databox"), slow);
        {
            QProcess engine;
            engine.setProcessEnvironment(home.environment());
            engine.setProcessChannelMode(QProcess::MergedChannels);
            engine.start(QStringLiteral(TRANSFER_RESTART_HELPER),
                         {QStringLiteral("download"), m_service.baseUrl(), session.sessionId, session.csrf,
                          home.path() + QStringLiteral("/Downloads/down.bin"), QStringLiteral("/apprun/down.bin")});
            QString output;
            QTRY_VERIFY_WITH_TIMEOUT((output += QString::fromUtf8(engine.readAll()),
                                      output.contains(QRegularExpression(QStringLiteral("BITS 0*1")))),
                                     kWaitMs);
            engine.kill();
            engine.waitForFinished();
        }
        const QString tasks = home.dataFolder() + QStringLiteral("/NDTransferTask.db");
        const QStringList before = storedTaskStates(tasks);
        QCOMPARE(before.size(), 1);
        QVERIFY2(before.first() != QStringLiteral("3"), qPrintable(before.first()));

        QProcess remember;
        remember.setProcessEnvironment(home.environment());
        remember.start(QStringLiteral(REMEMBER_USER_HELPER), {QStringLiteral("alice"), QStringLiteral("secret")});
        QVERIFY(remember.waitForFinished(kWaitMs));
        QCOMPARE(remember.exitCode(), 0);

        // Slow enough that nothing ends before the signal.
        m_service.clearFaults();
        slow.delayMs = 5000;
        m_service.addFault(QStringLiteral("/v2/dl_router/databox"), slow);
        m_service.clearRequests();
        App app(home, {QStringLiteral("--server-host"), m_service.baseUrl()});
        QTRY_VERIFY2_WITH_TIMEOUT(!m_service.requests(QStringLiteral("/v2/dl_router/databox")).isEmpty(),
                                  qPrintable(app.output()), kWaitMs);
        app.signal(SIGTERM);
        QVERIFY2(app.exitsWith(0), qPrintable(app.output()));
        QCOMPARE(storedTaskStates(tasks), QStringList{QStringLiteral("3")});
    }
};

NIMBRA_TEST(AppRunTest)
#include "tst_AppRun.moc"
