/*
 * Checks that LoginItem writes, recognises and removes its own desktop entry in the autostart
 * folder and leaves entries for other programs as they are. The tests use the real entry path
 * below the home folder, and cleanup() deletes that entry after each test. Two file helpers plant
 * entries as another program would write them and read back what LoginItem left.
 */
#include "LoginItem.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

// Creates the folder first, since a planted entry may be the first file in autostart. A partial
// write counts as failure.
bool writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A file that cannot be opened reads as empty, so the comparison with the expected text fails.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestLoginItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QFile::remove(LoginItem::entryPath()); }

    void entryStartsTheExecutableUntilRemoved_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/NimbraBox");
        QTest::newRow("space") << QStringLiteral("/opt/Nimbra Box/bin/NimbraBox");
        // Inside a quoted Exec argument the double quote, backtick, dollar sign and backslash need
        // escaping; this path has all four.
        QTest::newRow("shell characters") << QStringLiteral("/opt/a\"b`c$d\\e/NimbraBox");
        // A percent sign starts a field code in Exec, so the "%u" in this path must not be taken
        // for one.
        QTest::newRow("percent") << QStringLiteral("/opt/100%u/NimbraBox");
    }

    void entryStartsTheExecutableUntilRemoved()
    {
        QFETCH(QString, executable);
        const QString path = LoginItem::entryPath();
        QCOMPARE(path, QDir::homePath() + QStringLiteral("/.config/autostart/NimbraBox.desktop"));
        QVERIFY(!LoginItem::isLoginItem(executable));

        QVERIFY(LoginItem::add(executable));
        // Reads the entry back, so quoting on writing and unquoting on reading have to agree for
        // every row.
        QVERIFY(LoginItem::isLoginItem(executable));
        QVERIFY(!LoginItem::isLoginItem(QStringLiteral("/usr/bin/other")));
        // value() gives an empty array past the end, so a file that is too short fails the checks.
        // Exec is expected as the fourth line.
        const QList<QByteArray> lines = readFile(path).split('\n');
        QCOMPARE(lines.value(0), QByteArray("[Desktop Entry]"));
        QVERIFY(lines.contains("Type=Application"));
        QVERIFY(lines.contains("Name=NimbraBox"));
        QVERIFY(lines.contains("X-GNOME-Autostart-enabled=true"));
        // Quoted, so that a path with spaces stays one argument.
        QVERIFY(lines.value(3).startsWith("Exec=\"/"));

        QVERIFY(LoginItem::remove(executable));
        QVERIFY(!QFile::exists(path));
        QVERIFY(!LoginItem::isLoginItem(executable));
    }

    void foreignEntriesAreKept()
    {
        const QString ours = QStringLiteral("/usr/bin/NimbraBox");
        const QString path = LoginItem::entryPath();
        const QString otherFile = QFileInfo(path).absolutePath() + QStringLiteral("/other.desktop");
        // Starts the same program from a file of another name. It has to survive, so removal may
        // not search the folder for the executable.
        const QByteArray otherText = "[Desktop Entry]\nType=Application\nExec=/usr/bin/NimbraBox\n";
        QVERIFY(writeFile(otherFile, otherText));
        // Uses LoginItem's own file name but starts another program with an argument. Recognition
        // has to look at the program in Exec and pass over "--quiet".
        const QByteArray foreign = "[Desktop Entry]\nType=Application\nExec=\"/opt/copy/NimbraBox\" --quiet\n";
        QVERIFY(writeFile(path, foreign));

        QVERIFY(!LoginItem::isLoginItem(ours));
        QVERIFY(LoginItem::isLoginItem(QStringLiteral("/opt/copy/NimbraBox")));
        // Reports success although nothing is deleted: the entry does not start this executable,
        // so there is nothing to remove.
        QVERIFY(LoginItem::remove(ours));
        QCOMPARE(readFile(path), foreign);

        // add() replaces the foreign entry under the same file name, and after that remove() may
        // delete it.
        QVERIFY(LoginItem::add(ours));
        QVERIFY(LoginItem::remove(ours));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(readFile(otherFile), otherText);
        QFile::remove(otherFile);
    }

    void hiddenEntryStartsNothing()
    {
        const QString ours = QStringLiteral("/usr/bin/NimbraBox");
        // Exec names the right program; Hidden=true alone makes the entry count as absent.
        QVERIFY(writeFile(LoginItem::entryPath(), "[Desktop Entry]\nExec=/usr/bin/NimbraBox\nHidden=true\n"));
        QVERIFY(!LoginItem::isLoginItem(ours));
    }

    void entryFollowsXdgConfigHome()
    {
        const QByteArray old = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir::homePath() + QStringLiteral("/elsewhere")));
        const QString moved = LoginItem::entryPath();
        qunsetenv("XDG_CONFIG_HOME");
        const QString unset = LoginItem::entryPath();
        // Restored before the comparisons, since a failing QCOMPARE returns at once and would
        // leave the variable changed for later tests.
        qputenv("XDG_CONFIG_HOME", old);
        QCOMPARE(moved, QDir::homePath() + QStringLiteral("/elsewhere/autostart/NimbraBox.desktop"));
        QCOMPARE(unset, QDir::homePath() + QStringLiteral("/.config/autostart/NimbraBox.desktop"));
    }
};

NIMBRA_TEST(TestLoginItem)
#include "tst_LoginItem.moc"
