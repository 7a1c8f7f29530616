/*
 * Checks the dated log files in NBLog's folder and the one-file-per-day writer LogOperation. The
 * NBLog tests put empty or sized files into the folder with touch, ask NBLog for names, and
 * compare what is left on disk. They count on starting from an empty folder, which the clearing
 * before the first test and after each one provides. The LogOperation tests write lines and read
 * the file back as text, once from several threads and once across a change of date.
 */
#include "LogOperation.h"
#include "NBLog.h"
#include "NDUtilJson.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <ctime>
#include <thread>
#include <vector>

namespace {

// WriteOnly truncates a file that is already there, and resize then extends it with zeros, so any
// size can be had without writing data. A failing QVERIFY leaves this helper only; the calling
// test runs on.
void touch(const QString &name, qint64 size = 0)
{
    QFile file(NBLog::logDirectory() + u'/' + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
}

// The sort by name gives a fixed order to compare with. Hidden files are not listed.
QStringList logEntries()
{
    return QDir(NBLog::logDirectory()).entryList(QDir::Files, QDir::Name);
}

// A file that can't be opened reads as an empty string, so callers can't tell it from an empty
// file.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The C library may keep the zone it has already read; tzset makes it read TZ again. Both act on
// the whole process, so the caller has to restore the old zone.
void setTimeZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

} // namespace

class TestLogOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The folder must exist first, since touch opens files in it and QFile creates no folders.
    // Clearing removes what an earlier run may have left.
    void initTestCase()
    {
        QDir().mkpath(NBLog::logDirectory());
        NBLog::clear();
    }

    // Qt Test runs this after a failed test too, so one failure doesn't leave files behind for the
    // next test.
    void cleanup() { NBLog::clear(); }

    void datedFileNames()
    {
        QVERIFY(NBLog::earliestFileName().isEmpty());
        QVERIFY(NBLog::latestFileName().isEmpty());
        // The rolling files share the folder and take no part.
        touch(QStringLiteral("NimbraBox.log"));
        touch(QStringLiteral("NimbraBox.1.log"));
        touch(QStringLiteral("other_2020-01-01 00:00:00.log"));
        QVERIFY(NBLog::earliestFileName().isEmpty());

        // The files are made in a different order from their dates: the earliest comes second. An
        // answer based on the order of creation would fail.
        touch(QStringLiteral("NimbraBox_2021-03-04 05:06:07.log"));
        touch(QStringLiteral("NimbraBox_2020-12-31 23:59:59.log"));
        touch(QStringLiteral("NimbraBox_2022-01-01 00:00:00.log"), 10);
        QCOMPARE(NBLog::earliestFileName(), QStringLiteral("NimbraBox_2020-12-31 23:59:59.log"));
        QCOMPARE(NBLog::latestFileName(), QStringLiteral("NimbraBox_2022-01-01 00:00:00.log"));
        QCOMPARE(NBLog::fileSize(QStringLiteral("NimbraBox_2022-01-01 00:00:00.log")), 10);
        // -1 tells a missing file from an empty one, whose size is 0.
        QCOMPARE(NBLog::fileSize(QStringLiteral("missing.log")), -1);
        QVERIFY(!NBLog::fileCanWrite(QStringLiteral("missing.log")));

        // Hour 23 and the single digits 5 and 9 show a 24-hour clock with zero padding.
        const QDateTime when(QDate(2024, 12, 30), QTime(23, 5, 9));
        QCOMPARE(NBLog::strFromDate(when), QStringLiteral("2024-12-30 23:05:09"));
        QCOMPARE(NBLog::dateFromStr(NBLog::strFromDate(when)), when);
        QVERIFY(QRegularExpression(QStringLiteral("^NimbraBox_\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.log$"))
                    .match(NBLog::newFileName()).hasMatch());
    }

    void currentFileRollsOver()
    {
        // Empty folder: the name is new; the file appears with makeSureFileExist.
        const QString first = NBLog::currentFileName();
        QVERIFY(first.startsWith(QLatin1String("NimbraBox_")));
        NBLog::makeSureFileExist();
        QVERIFY(QFile::exists(NBLog::logDirectory() + u'/' + first));
        // Now that the file exists, asking again must return it rather than a fresh name.
        QCOMPARE(NBLog::currentFileName(), first);

        // The current file fills up beside seven older ones and the rolling files.
        QVERIFY(QFile::rename(NBLog::logDirectory() + u'/' + first,
                              NBLog::logDirectory() + QStringLiteral("/NimbraBox_2021-01-08 00:00:00.log")));
        // Days 1 to 7 and the renamed file of day 8 make eight dated files.
        for (int day = 1; day <= 7; ++day)
            touch(QStringLiteral("NimbraBox_2021-01-0%1 00:00:00.log").arg(day));
        touch(QStringLiteral("NimbraBox.log"));
        touch(QStringLiteral("NimbraBox.1.log"));

        // Asking for the name also prunes the folder: 8 - 3 = 5 dated files stay. The new file
        // isn't made yet, so it is missing from the expected list.
        const QString next = NBLog::currentFileName();
        QVERIFY(next.startsWith(QLatin1String("NimbraBox_20")) && !next.startsWith(QLatin1String("NimbraBox_2021")));
        // Eight dated files: the three oldest go, five stay beside the new one.
        const QStringList expected{QStringLiteral("NimbraBox.1.log"), QStringLiteral("NimbraBox.log"),
                                   QStringLiteral("NimbraBox_2021-01-04 00:00:00.log"),
                                   QStringLiteral("NimbraBox_2021-01-05 00:00:00.log"),
                                   QStringLiteral("NimbraBox_2021-01-06 00:00:00.log"),
                                   QStringLiteral("NimbraBox_2021-01-07 00:00:00.log"),
                                   QStringLiteral("NimbraBox_2021-01-08 00:00:00.log")};
        QCOMPARE(logEntries(), expected);

        NBLog::makeSureFileExist();
        // The same file goes from writable when new to full at 200000000 bytes, so the limit lies
        // at or below that size.
        QVERIFY(NBLog::fileCanWrite(next));
        touch(next, 200000000); // sparse: full without writing 200 MB
        QVERIFY(!NBLog::fileCanWrite(next));
    }

    void dailyWriter()
    {
        LogOperation log(QStringLiteral("Sync"));
        const QString path = log.logFilePath();
        QCOMPARE(path, QStringLiteral("%1/Documents/nimbra/nimbraBox/log/Sync/%2.log")
                           .arg(QDir::homePath(), NDUtil::currentDate()));
        // The file is there before the first line is written.
        QVERIFY(QFile::exists(path));

        // Only the last part of the source path is logged: "/src/dir/Source.cpp" becomes
        // "Source.cpp".
        log.writeLog(QStringLiteral("/src/dir/Source.cpp"), QStringLiteral("run()"), 42,
                     QStringLiteral("a/b.txt"), QStringLiteral("uploaded 中文"));
        const QString text = readAll(path);
        const QString arrow = QStringLiteral("\u2014\u2014>");
        // The pattern runs from ^ to $ without the multiline option, so this one line must be all
        // the file holds.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d") + arrow
                                    + QStringLiteral("Source.cpp") + arrow + QStringLiteral("run\\(\\)") + arrow
                                    + QStringLiteral("42") + arrow + QStringLiteral("a/b.txt") + arrow
                                    + QStringLiteral("uploaded 中文\n$"))
                     .match(text).hasMatch(),
                 qPrintable(text));
        // Sizes count UTF-8 bytes, not characters: each dash of the arrow and each Chinese
        // character takes three. The sum also shows that the folder holds nothing else.
        QCOMPARE(log.logFolderSize(), qint64(text.toUtf8().size()));

        // Lines from many threads arrive whole.
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&log, t] {
                for (int i = 0; i < 50; ++i)
                    log.writeLog(QStringLiteral("f.cpp"), QStringLiteral("w"), t, QString(), QStringLiteral("x").repeated(500));
            });
        for (std::thread &writer : writers)
            writer.join();
        const QStringList lines = readAll(path).split(u'\n', Qt::SkipEmptyParts);
        // 4 threads times 50 lines, plus the line written above, make 201. That first line has no
        // run of x, so the loop skips it.
        QCOMPARE(lines.size(), 201);
        for (const QString &line : lines.mid(1))
            QVERIFY(line.endsWith(QStringLiteral("x").repeated(500)));

        log.clearTmpContent();
        log.clearLogFolder();
        QVERIFY(!QFile::exists(path));
        QCOMPARE(log.logFolderSize(), qint64(0));
    }

    void oneFilePerDay()
    {
        const QByteArray oldZone = qgetenv("TZ");
        // qgetenv returns an empty value both for an unset and for an empty TZ; this flag keeps
        // them apart for the restore.
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        LogOperation log(QStringLiteral("Days"));
        // Zones 26 hours apart always see different dates.
        setTimeZone("Etc/GMT+12");
        // The sign in these zone names is reversed: GMT+12 is 12 hours behind UTC and GMT-14 is 14
        // ahead. At noon UTC on the 2nd it is midnight at the start of the 2nd here and 02:00 on
        // the 3rd there. The same LogOperation is used for both, so it must work out the date anew
        // at each call.
        const QString first = log.logFilePath();
        log.writeLog(QStringLiteral("a.cpp"), QStringLiteral("f"), 1, QString(), QStringLiteral("west"));
        setTimeZone("Etc/GMT-14");
        const QString second = log.logFilePath();
        log.writeLog(QStringLiteral("a.cpp"), QStringLiteral("f"), 2, QString(), QStringLiteral("east"));
        // The zone is restored before the checks, because a failing QVERIFY returns at once and
        // would leave the wrong zone to later tests.
        if (hadZone)
            qputenv("TZ", oldZone);
        else
            qunsetenv("TZ");
        tzset();

        QVERIFY(first != second);
        QVERIFY(readAll(first).endsWith(QStringLiteral("west\n")));
        QVERIFY(readAll(second).endsWith(QStringLiteral("east\n")));
        QVERIFY(!readAll(first).contains(QStringLiteral("east")));
    }
};

NIMBRA_TEST(TestLogOperation)
#include "tst_LogOperation.moc"
