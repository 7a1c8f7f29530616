/*
 * Checks that log lines reach the log file and the system log with the right format, level and
 * order. Each test that logs first calls NBLog::setUp with a temporary folder, a size limit, a
 * file count and a LogCapture that takes the system log's lines. The settings hold for the whole
 * process, so every setUp replaces those of the test before. Written lines may still be on their
 * way when a logging call returns; tests therefore flush before reading, except where prompt
 * arrival is itself the point.
 */
#include "LogCapture.h"
#include "NBDDLogCustomFormatter.h"
#include "NBLog.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <thread>
#include <vector>

namespace {

// A file that doesn't exist yet reads as empty, which lets a test poll for it before the first
// line is written.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestNBLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linesReachTheirSinks()
    {
        QTemporaryDir dir;
        auto capture = std::make_shared<LogCapture>();
        NBLog::setUp({dir.path(), 1 << 20, 6, capture, false});

        NBLogInfo(QStringLiteral("hello info"));
        NBLogError(QStringLiteral("bad thing"));
        // Flag 2 comes out as Warning. Only the folder and the last extension are cut from the
        // path, so "Odd.name.mm" is logged as "Odd.name".
        NBLog::shared().logFileName("/x/y/Odd.name.mm", "f()", 9, 7, 2, QStringLiteral("warned"));
        NBLog::shared().logFileName("NoDot", "g()", 10, 7, 32, QStringLiteral("odd flag\n"));
        NBLog::flush();

        const QString text = readAll(dir.filePath("NimbraBox.log"));
        const QString date = QStringLiteral("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}");
        // With the multiline option ^ and $ match at each line, so the entry may stand anywhere in
        // the file.
        const QRegularExpression info("^" + date + " tst_NBLog .*linesReachTheirSinks.* : \\d+ <Info> hello info$",
                                      QRegularExpression::MultilineOption);
        const QRegularExpression error("^" + date + " tst_NBLog .* : \\d+ <Error> bad thing$",
                                       QRegularExpression::MultilineOption);
        QVERIFY2(info.match(text).hasMatch(), qPrintable(text));
        QVERIFY2(error.match(text).hasMatch(), qPrintable(text));
        QVERIFY(text.contains(QLatin1String(" Odd.name f() : 9 <Warning> warned\n")));
        // A flag outside the four words is Verbose, which is below the file's mask.
        QVERIFY(!text.contains(QLatin1String("odd flag")));
        QVERIFY(!text.contains(QLatin1String("\n\n")));

        // The system log gets the bare messages of the error and the warning, in call order; the
        // info line and the odd flag stay out.
        QCOMPARE(capture->lines(), (QStringList{"bad thing", "warned"}));
    }

    // A line is in the file moments after its call, without a flush: a log
    // read while the program runs (or after it was killed) is up to date.
    // Failures are told at their own level, in the file and the system log.
    void linesReachTheFileWithoutAFlush_data()
    {
        QTest::addColumn<int>("level");   // 0 info, 1 warning, 2 error
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("inSystemLog");
        QTest::newRow("info") << 0 << "Info" << false;
        QTest::newRow("warning") << 1 << "Warning" << true;
        QTest::newRow("error") << 2 << "Error" << true;
    }
    void linesReachTheFileWithoutAFlush()
    {
        QFETCH(int, level);
        QFETCH(QString, word);
        QFETCH(bool, inSystemLog);
        QTemporaryDir dir;
        auto capture = std::make_shared<LogCapture>();
        NBLog::setUp({dir.path(), 1 << 20, 6, capture, false});
        // A file of its own: the one line must not hide behind earlier ones.
        const QString text = QStringLiteral("upload failed (17091806): line %1").arg(level);
        switch (level) {
        case 0: NBLogInfo(text); break;
        case 1: NBLogWarning(text); break;
        default: NBLogError(text); break;
        }
        const QString file = dir.filePath("NimbraBox.log");
        // Polls for up to a second. A flush before this point would defeat the test.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(file).contains(text), 1000);
        QVERIFY2(readAll(file).contains(QStringLiteral("<%1> %2\n").arg(word, text)), qPrintable(readAll(file)));
        // The file has been checked by now; the flush only makes sure the capture is complete, so
        // that a missing info line is truly missing.
        NBLog::flush();
        QCOMPARE(capture->lines().contains(text), inSystemLog);
    }

    // Until the process knows it is the running instance it writes no file:
    // a second launch leaves the first one's log as it is.
    void withoutFilesNothingIsWritten()
    {
        QTemporaryDir dir;
        // The folder is not created here, so its absence at the end shows that neither a file nor
        // the folder itself was made, even for an error.
        const QString folder = dir.filePath(QStringLiteral("log"));
        NBLog::Options options{folder, 1 << 20, 6, std::make_shared<LogCapture>(), false};
        options.files = false;
        NBLog::setUp(options);
        NBLogError(QStringLiteral("a second launch"));
        NBLog::flush();
        QVERIFY(!QFileInfo::exists(folder));
        // Replaces the options with files turned off, which would otherwise stay in force for the
        // process.
        NBLog::setUp({});
    }

    void linesFromManyThreadsArriveWholeAndInOrder()
    {
        QTemporaryDir dir;
        // The file must not roll, because only NimbraBox.log is read back. Even at 1000 bytes a
        // line, 12000 lines come to 12 MB, well below 64 MiB.
        NBLog::setUp({dir.path(), 64 << 20, 6, std::make_shared<LogCapture>(), false});
        constexpr int Threads = 4;
        constexpr int Lines = 3000; // together more than the writer lets wait
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < Lines; ++i)
                    NBLogInfo(QStringLiteral("thread %1 line %2").arg(t).arg(i));
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        NBLog::flush();

        const QString text = readAll(dir.filePath("NimbraBox.log"));
        // One digit is enough for the thread number while there are at most ten threads.
        const QRegularExpression pattern(QStringLiteral("<Info> thread (\\d) line (\\d+)$"),
                                         QRegularExpression::MultilineOption);
        // next[t] is the line number due from thread t. Threads may mix freely, but a lost,
        // doubled, broken or swapped line makes a number differ.
        std::array<int, Threads> next{};
        for (QRegularExpressionMatchIterator it = pattern.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            const int t = match.captured(1).toInt();
            QCOMPARE(match.captured(2).toInt(), next[t]);
            ++next[t];
        }
        // Catches lines missing at the end, and a pattern that matched nothing at all.
        for (int t = 0; t < Threads; ++t)
            QCOMPARE(next[t], Lines);
    }

    void fileFieldAndLevelWords_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("field");
        QTest::newRow("extension") << "/src/Foo.cpp" << "Foo";
        QTest::newRow("no dot") << "/src/Foo" << "Foo";
        // Only the last extension goes: "x.y.mm" gives "x.y".
        QTest::newRow("dotted name") << "x.y.mm" << "x.y";
    }
    void fileFieldAndLevelWords()
    {
        QFETCH(QString, path);
        QFETCH(QString, field);
        // A named string, so that the bytes outlive the call in case the result points into them.
        const std::string bytes = path.toStdString();
        QCOMPARE(QString::fromStdString(std::string(NBDDLogCustomFormatter::fileField(bytes))), field);
        QCOMPARE(NBDDLogCustomFormatter::levelWord(spdlog::level::trace), "Verbose");
    }

    void rollingKeepsAtMostSixFiles()
    {
        QTemporaryDir dir;
        // 400 lines of at least 200 characters are 80000 bytes or more, many times what six files
        // of 2048 bytes hold, so old files have to be dropped.
        NBLog::setUp({dir.path(), 2048, 6, std::make_shared<LogCapture>(), false});
        const QString filler(200, QLatin1Char('x'));
        for (int i = 0; i < 400; ++i)
            NBLogInfo(filler);
        NBLog::flush();
        const QStringList files = QDir(dir.path()).entryList(QDir::Files);
        // The lower bound of two shows that the log did roll; a single file would also satisfy the
        // upper one.
        QVERIFY2(files.size() <= 6 && files.size() >= 2, qPrintable(files.join(',')));
    }
};

NIMBRA_TEST(TestNBLog)
#include "tst_NBLog.moc"
