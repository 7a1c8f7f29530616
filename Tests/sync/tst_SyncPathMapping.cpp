/*
 * Checks the helpers of `SyncDiskTool` that translate paths between the two sides, refuse local
 * paths leading through links, and convert dates to and from the texts kept in rows. Most tests
 * pair a `_data` table with a function that Qt runs once per row. The path and date tests work on
 * values alone, while `linksBelowTheRoot` builds a small real tree for each row. For paths, a null
 * result means refused, which the tests keep apart from an empty text.
 */
#include "TestRegistry.h"

#include "SyncDisk.h"
#include "SyncDiskTool.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Local and remote paths of a sync folder map by whole path components; a
// path that leaves the root or names no item maps to nothing.
class TestSyncPathMapping : public QObject
{
    Q_OBJECT

private:
    // Sets just the two roots; the mapping tests need nothing else of the folder.
    static SyncDisk folder(const QString &localRoot, const QString &remoteRoot)
    {
        SyncDisk disk;
        disk.diskPath = localRoot;
        disk.romteEntry.path = remoteRoot;
        return disk;
    }

private Q_SLOTS:
    void remoteToLocal_data()
    {
        QTest::addColumn<QString>("remoteRoot");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("local");   // null: refused
        const QString box = QStringLiteral("/u/Box");
        QTest::newRow("root") << "/Docs" << "/Docs" << box;
        QTest::newRow("below") << "/Docs" << "/Docs/a/b.txt" << "/u/Box/a/b.txt";
        // Only the leading root is swapped. Replacing each occurrence of "/Docs" would give
        // "/u/Box/u/Box/a" instead.
        QTest::newRow("root repeated inside") << "/Docs" << "/Docs/Docs/a" << "/u/Box/Docs/a";
        QTest::newRow("root as a later component") << "/Docs" << "/x/Docs/a" << QString();
        // The text starts with "/Docs", but its first component is "Docs2", so comparing bare
        // prefixes would wrongly accept it.
        QTest::newRow("sibling sharing the prefix") << "/Docs" << "/Docs2/x" << QString();
        // Refused rather than resolved: followed literally, the path would name "/x", outside the
        // root.
        QTest::newRow("dot dot") << "/Docs" << "/Docs/../x" << QString();
        QTest::newRow("dot") << "/Docs" << "/Docs/./x" << QString();
        QTest::newRow("empty component") << "/Docs" << "/Docs/a//b" << QString();
        // The separator at the end leaves an empty last component, which is refused like an empty
        // one in the middle.
        QTest::newRow("trailing separator") << "/Docs" << "/Docs/a/" << QString();
        // The NUL is added as a `QChar` because a plain string literal would end at it. The name
        // is three characters long: "a", NUL, "b".
        QTest::newRow("NUL inside a name") << "/Docs" << QStringLiteral("/Docs/a") + QChar(0) + "b" << QString();
        // Each "n" takes one byte in UTF-8, so 256 of them are exactly one byte over the limit.
        QTest::newRow("name over 255 bytes") << "/Docs" << QStringLiteral("/Docs/") + QString(256, u'n') << QString();
        QTest::newRow("outside") << "/Docs" << "/Other/a" << QString();
        QTest::newRow("empty path") << "/Docs" << "" << QString();
        // The root's own separator must not be counted twice or dropped with the item's: the
        // result is "/u/Box/a", neither "/u/Box//a" nor "/u/Boxa".
        QTest::newRow("remote root with separator") << "/Docs/" << "/Docs/a" << "/u/Box/a";
        // Here the root consists of nothing but the separator, so the whole remote path is carried
        // over below the local root.
        QTest::newRow("server root") << "/" << "/a/b" << "/u/Box/a/b";
        QTest::newRow("server root itself") << "/" << "/" << box;
    }
    void remoteToLocal()
    {
        QFETCH(QString, remoteRoot);
        QFETCH(QString, remote);
        QFETCH(QString, local);
        const QString mapped = SyncDiskTool::getLocalPath(remote, folder(QStringLiteral("/u/Box"), remoteRoot));
        QCOMPARE(mapped, local);
        // `QString` compares null and empty as equal, so the line above would also pass for an
        // empty text. This one insists that a refusal is null.
        QCOMPARE(mapped.isNull(), local.isNull());
    }

    void localToRemote_data()
    {
        QTest::addColumn<QString>("localRoot");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");   // null: refused
        QTest::newRow("root") << "/u/Box" << "/u/Box" << "/Docs";
        QTest::newRow("below") << "/u/Box" << "/u/Box/a/b.txt" << "/Docs/a/b.txt";
        QTest::newRow("root repeated inside") << "/u/Box" << "/u/Box/u/Box/a" << "/Docs/u/Box/a";
        QTest::newRow("sibling sharing the prefix") << "/u/Box" << "/u/Box2/x" << QString();
        QTest::newRow("dot dot") << "/u/Box" << "/u/Box/../x" << QString();
        QTest::newRow("empty component") << "/u/Box" << "/u/Box/a//b" << QString();
        QTest::newRow("outside") << "/u/Box" << "/tmp/a" << QString();
        QTest::newRow("local root with separator") << "/u/Box/" << "/u/Box/a" << "/Docs/a";
        // Every path starts with an empty text, so an unset root must refuse instead of matching
        // everything.
        QTest::newRow("no local root") << "" << "/u/Box/a" << QString();
    }
    void localToRemote()
    {
        QFETCH(QString, localRoot);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        const QString mapped = SyncDiskTool::getRemotePath(local, folder(localRoot, QStringLiteral("/Docs")));
        QCOMPARE(mapped, remote);
        QCOMPARE(mapped.isNull(), remote.isNull());
    }

    void roundTrip()
    {
        // The paths cover the root itself, characters that must pass through unescaped, and names
        // that repeat either root. "/u/Box/Docs/Docs" goes out as "/Docs/Docs/Docs" and must come
        // back unchanged. A refusal in either direction also fails the comparison, since the
        // result would then not be the starting path.
        const SyncDisk disk = folder(QStringLiteral("/u/Box"), QStringLiteral("/Docs"));
        for (const QString &local : {QStringLiteral("/u/Box"), QStringLiteral("/u/Box/it's 100%_done/Box"),
                                     QStringLiteral("/u/Box/Docs/Docs")})
            QCOMPARE(SyncDiskTool::getLocalPath(SyncDiskTool::getRemotePath(local, disk), disk), local);
    }

    // Which local paths the sync may change, over a real tree: a link below
    // the root, or in the item's own place, refuses; the root reached
    // through a link and items not there yet do not.
    void linksBelowTheRoot_data()
    {
        // Root and path are both relative to the temporary folder that the test creates for the
        // row.
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("refused");
        QTest::newRow("the root") << "Box" << "Box" << false;
        QTest::newRow("a file") << "Box/a/f.txt" << "Box/a/f.txt" << false;
        QTest::newRow("not there yet") << "Box" << "Box/a/new/deeper.txt" << false;
        // A file where a folder would be needed is not a link, so this check lets it through.
        QTest::newRow("below a file") << "Box" << "Box/a/f.txt/x" << false;
        QTest::newRow("root with separator") << "Box/" << "Box/a/f.txt" << false;
        QTest::newRow("root through a link") << "BoxLink" << "BoxLink/a/f.txt" << false;
        QTest::newRow("a folder link on the way") << "Box" << "Box/lnk/x.txt" << true;
        // The walk must not stop at the missing "new" and call the path fit: the link "lnk" lies
        // above it.
        QTest::newRow("not there yet below a link") << "Box" << "Box/lnk/new/x.txt" << true;
        QTest::newRow("the linked folder itself") << "Box" << "Box/lnk" << true;
        QTest::newRow("a link in a file's place") << "Box" << "Box/a/flink.txt" << true;
        // An existence test follows the link and reports nothing there, so the link itself has to
        // be looked at, not its target.
        QTest::newRow("a dangling link") << "Box" << "Box/dangling" << true;
        // Refused for lying outside the root; no link is involved. The next row is the same case,
        // as its ".." parts lead to "x" beside "Box".
        QTest::newRow("a sibling sharing the prefix") << "Box" << "Box2/x" << true;
        QTest::newRow("dot dot") << "Box" << "Box/a/../../x" << true;
    }
    void linksBelowTheRoot()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(bool, refused);
        // Each row gets a fresh tree, which is deleted with this object when the row ends.
        QTemporaryDir dir;
        const QString base = dir.path() + u'/';
        QVERIFY(QDir().mkpath(base + QStringLiteral("Box/a")));
        QVERIFY(QDir().mkpath(base + QStringLiteral("outside")));
        QFile file(base + QStringLiteral("Box/a/f.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // `QFile::link` takes the target first and the link's name second.
        QVERIFY(QFile::link(base + QStringLiteral("outside"), base + QStringLiteral("Box/lnk")));
        QVERIFY(QFile::link(base + QStringLiteral("Box/a/f.txt"), base + QStringLiteral("Box/a/flink.txt")));
        // "nowhere" is never created, and the link can still be made, which leaves it dangling.
        QVERIFY(QFile::link(base + QStringLiteral("nowhere"), base + QStringLiteral("Box/dangling")));
        QVERIFY(QFile::link(base + QStringLiteral("Box"), base + QStringLiteral("BoxLink")));

        const std::optional<QString> refusal = SyncDiskTool::linkRefusal(base + path, base + root);
        // On failure the message shows the refusal that was given, or "fit" if there was none.
        QVERIFY2(refusal.has_value() == refused, qPrintable(refusal.value_or(QStringLiteral("fit"))));
    }

    void dateTextsAsInstants_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("seconds");   // -1: no instant
        const qint64 noon = 1765540800;        // 2025-12-12 12:00:00 UTC
        QTest::newRow("row text") << "2025-12-12 12:00:00 +0000" << noon;
        QTest::newRow("Z") << "2025-12-12T12:00:00Z" << noon;
        // 20:00 at eight hours ahead of UTC is 12:00 UTC. The rows with -05 add five hours to
        // 07:00 for the same instant.
        QTest::newRow("+08:00") << "2025-12-12T20:00:00+08:00" << noon;
        QTest::newRow("-05:00") << "2025-12-12T07:00:00-05:00" << noon;
        QTest::newRow("-05") << "2025-12-12T07:00:00-05" << noon;
        // A text without a zone is read as UTC. Read as local time, its result would change with
        // the machine's zone.
        QTest::newRow("no zone") << "2025-12-12 12:00:00" << noon;
        // The fraction is cut, not rounded: .987 would otherwise give `noon + 1`.
        QTest::newRow("milliseconds") << "2025-12-12T12:00:00.987Z" << noon;
        QTest::newRow("garbage") << "yesterday" << qint64(-1);
        QTest::newRow("(null)") << "(null)" << qint64(-1);
        // A zone given by name refuses the whole text; it is not ignored as if no zone were there.
        QTest::newRow("bad zone") << "2025-12-12 12:00:00 CET" << qint64(-1);
        QTest::newRow("bad month") << "2025-13-12 12:00:00" << qint64(-1);
    }
    void dateTextsAsInstants()
    {
        QFETCH(QString, text);
        QFETCH(qint64, seconds);
        const std::optional<qint64> instant = SyncDiskTool::instantSeconds(text);
        // -1 would also be the last second of 1969, but no row expects that instant, so here it
        // can only mean no instant.
        QCOMPARE(instant.value_or(-1), seconds);
    }

    // The row's text of a local date, whatever zone the date was read in.
    void localDatesAsRowTexts_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("text");
        // With 999 milliseconds, rounding would show up as 07:05:05.
        const QDateTime instant(QDate(2026, 3, 9), QTime(7, 5, 4, 999), Qt::UTC);
        QTest::newRow("utc, milliseconds dropped") << instant << "2026-03-09 07:05:04 +0000";
        QTest::newRow("local time") << instant.toLocalTime() << "2026-03-09 07:05:04 +0000";
        // The same instant with a clock reading of 02:05:04, so the text must be formed after
        // converting to UTC.
        QTest::newRow("offset") << instant.toOffsetFromUtc(-5 * 3600) << "2026-03-09 07:05:04 +0000";
        // This is 500 milliseconds before the epoch. Dividing by 1000 with truncation gives 0,
        // which is 1970-01-01 00:00:00; the seconds must be rounded down to -1.
        QTest::newRow("before 1970") << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC)
                                     << "1969-12-31 23:59:59 +0000";
        // The year has to be padded to four digits.
        QTest::newRow("first year") << QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC) << "0001-01-01 00:00:00 +0000";
        // An invalid date formats to an empty text, so only the suffix with its leading space
        // remains.
        QTest::newRow("invalid") << QDateTime() << " +0000";
    }
    void localDatesAsRowTexts()
    {
        QFETCH(QDateTime, date);
        QFETCH(QString, text);
        QCOMPARE(SyncDiskTool::localMTimeText(date), text);
        // The text Qt's own formatting gives, which rows already hold.
        QCOMPARE(SyncDiskTool::localMTimeText(date),
                 date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000"));
    }
};

NIMBRA_TEST(TestSyncPathMapping)
#include "tst_SyncPathMapping.moc"
