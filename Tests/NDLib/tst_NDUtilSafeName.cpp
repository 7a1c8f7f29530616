/*
 * Puts texts to three NDUtil predicates that decide whether a text may serve as one file name, as
 * a path below a folder, or as an absolute local path. Each data function fills a table for the
 * test of the same name, which Qt Test runs once per row. The first table puts the same text to
 * two predicates, so rows with differing answers show where a name and a path part ways. The
 * length limit counts UTF-8 bytes of a single component, not QString units and not the whole path.
 */
#include "NDUtilSafeName.h"
#include "TestRegistry.h"

#include <QTest>

class TestNDUtilSafeName : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each text is asked both ways: as one name and as a path below a folder.
    void namesAndRelativePaths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("name");
        QTest::addColumn<bool>("relativePath");

        const QString cjk = QString(QChar(0x6587));                  // 3 bytes in UTF-8
        const QString emoji = QString::fromUtf8("\xF0\x9F\x93\x81");  // a surrogate pair, 4 bytes

        QTest::newRow("plain") << u"report.pdf"_qs << true << true;
        QTest::newRow("empty") << QString() << false << false;
        QTest::newRow("dot") << u"."_qs << false << false;
        QTest::newRow("dot dot") << u".."_qs << false << false;
        // Only a component that is exactly "." or ".." is refused; more dots make an ordinary
        // name.
        QTest::newRow("three dots") << u"..."_qs << true << true;
        QTest::newRow("hidden") << u".profile"_qs << true << true;
        QTest::newRow("slash") << u"/"_qs << false << false;
        QTest::newRow("two names") << u"a/b"_qs << false << true;
        QTest::newRow("leading slash") << u"/a"_qs << false << false;
        QTest::newRow("trailing slash") << u"a/"_qs << false << false;
        QTest::newRow("double slash") << u"a//b"_qs << false << false;
        // This would resolve to "b", still inside the folder, yet a ".." component is refused
        // wherever it leads.
        QTest::newRow("climbs inside") << u"a/../b"_qs << false << false;
        QTest::newRow("dot inside") << u"a/./b"_qs << false << false;
        QTest::newRow("climbs at the end") << u"a/b/.."_qs << false << false;
        // Only '/' separates components here, so the backslashes in this row and the next are
        // ordinary characters.
        QTest::newRow("backslash") << u"a\\b"_qs << true << true;
        QTest::newRow("backslash climb") << u"..\\..\\etc"_qs << true << true;
        // The explicit length 3 keeps the NUL and the "b"; without it fromUtf8 would stop at the
        // NUL and the row would test a plain "a".
        QTest::newRow("NUL") << QString::fromUtf8("a\0b", 3) << false << false;
        QTest::newRow("NUL alone") << QString(QChar(0)) << false << false;
        QTest::newRow("NUL in a later name") << QString::fromUtf8("a/b\0", 4) << false << false;
        QTest::newRow("tab") << u"a\tb"_qs << true << true;
        QTest::newRow("line break") << u"a\nb"_qs << true << true;
        QTest::newRow("escape and delete") << u"\x1b[0m\x7f"_qs << true << true;
        QTest::newRow("trailing dot") << u"name."_qs << true << true;
        QTest::newRow("trailing space") << u"name "_qs << true << true;
        QTest::newRow("only a space") << u" "_qs << true << true;
        QTest::newRow("255 bytes") << QString(255, u'x') << true << true;
        QTest::newRow("256 bytes") << QString(256, u'x') << false << false;
        QTest::newRow("85 CJK, 255 bytes") << cjk.repeated(85) << true << true;
        QTest::newRow("86 CJK, 258 bytes in 86 units") << cjk.repeated(86) << false << false;
        QTest::newRow("63 emoji, 252 bytes") << emoji.repeated(63) << true << true;
        // 64 emoji are 128 UTF-16 units but 64 * 4 = 256 bytes, one over the limit.
        QTest::newRow("64 emoji, 256 bytes") << emoji.repeated(64) << false << false;
        QTest::newRow("a long name below") << u"a/"_qs + QString(256, u'x') << false << false;
        // 50 * 10 + 1 = 501 bytes in all, but the longest component has 9, so the path passes.
        QTest::newRow("long path of short names") << u"abcdefghi/"_qs.repeated(50) + u"z"_qs << false << true;
    }

    void namesAndRelativePaths()
    {
        QFETCH(QString, text);
        QFETCH(bool, name);
        QFETCH(bool, relativePath);
        QCOMPARE(NDUtil::isSafeName(text), name);
        QCOMPARE(NDUtil::isSafeRelativePath(text), relativePath);
    }

    void safeLocalPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << QStringLiteral("/home/u/Downloads/a.txt") << true;
        QTest::newRow("dots in a name") << QStringLiteral("/home/u/..a..") << true;
        QTest::newRow("parent step") << QStringLiteral("/home/u/Downloads/../.ssh/key") << false;
        QTest::newRow("current step") << QStringLiteral("/home/u/./a") << false;
        QTest::newRow("empty component") << QStringLiteral("/home//a") << false;
        QTest::newRow("trailing slash") << QStringLiteral("/home/u/") << false;
        // The relative check accepts this same text; a local path has to start at the root.
        QTest::newRow("relative") << QStringLiteral("a/b") << false;
        QTest::newRow("NUL") << QStringLiteral("/home/a") + QChar(0) + QStringLiteral("b") << false;
        // The whole path has 6 + 255 = 261 bytes; only the last component is measured against 255.
        QTest::newRow("name of 255 bytes") << QStringLiteral("/home/") + QString(255, u'n') << true;
        QTest::newRow("name over 255 bytes") << QStringLiteral("/home/") + QString(256, u'n') << false;
    }
    void safeLocalPaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, safe);
        QCOMPARE(NDUtil::isSafeLocalPath(path), safe);
    }
};

// The .moc include below is needed because a Q_OBJECT class declared in a .cpp file gets its
// meta-object code from there.
NIMBRA_TEST(TestNDUtilSafeName)
#include "tst_NDUtilSafeName.moc"
