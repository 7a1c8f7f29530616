/*
 * Drives a path bar through reDrawWithPath and reads back the segments it built: labels, paths,
 * enabled state and positions. The helper functions turn the bar into plain lists, so one
 * comparison covers the whole row. The expected texts rest on shared state: the saved language
 * decides the search line, and the path type of the current browse decides the root's label. init
 * therefore writes the language before a test, and cleanup clears the browsing history and the
 * saved configuration after it.
 */
#include "NDBrowsingHistory.h"
#include "NDConfig.h"
#include "TestRegistry.h"
#include "tst_CellsSupport.h"
#include "controls/CellTextField.h"
#include "controls/MainWindowOperations.h"
#include "controls/SubPathView.h"
#include "controls/ZRPathView.h"

#include <QFile>
#include <QLabel>
#include <QTest>

namespace {

class PathRecorder : public ZRPathViewDelegate
{
public:
    void zrPathViewSelectPath(const QString &path) override
    {
        selected.append(path);
        if (redrawOnSelect)
            redrawOnSelect->reDrawWithPath(path);
    }
    QStringList selected;
    // Null means record only. When set, the bar is redrawn while the clicked button is still
    // handling its click.
    ZRPathView *redrawOnSelect = nullptr;
};

// Changes the language alone and writes the other settings back as read. False means that no
// configuration could be read or that saving failed. In these tests "2" goes with English texts
// and "1" with Chinese.
bool setLanguage(const QString &lang)
{
    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (!config)
        return false;
    config->setLang(lang);
    return NDConfig::saveConfigInfo(*config);
}

QStringList labels(const ZRPathView &bar)
{
    QStringList found;
    for (SubPathView *segment : bar.segments())
        found.append(segment->pathTextFiled()->text());
    return found;
}

QStringList identifiers(const ZRPathView &bar)
{
    QStringList found;
    for (SubPathView *segment : bar.segments())
        found.append(segment->pathButton()->identifier());
    return found;
}

QList<bool> enabled(const ZRPathView &bar)
{
    QList<bool> found;
    for (SubPathView *segment : bar.segments())
        found.append(segment->pathButton()->isEnabled());
    return found;
}

// Segments follow each other from x 5 without gaps, arrows on all but the root.
void checkRow(const ZRPathView &bar)
{
    // A failed QCOMPARE here returns from this function alone; the calling test is marked failed
    // but runs on. The child count at the end includes segments waiting for deferred deletion, so
    // tests that drop segments send those deletes first.
    int x = 5;
    const QList<SubPathView *> segments = bar.segments();
    for (qsizetype i = 0; i < segments.size(); ++i) {
        QCOMPARE(segments.at(i)->x(), x);
        QCOMPARE(segments.at(i)->imgOne() != nullptr, i > 0);
        QCOMPARE(segments.at(i)->height(), 40);
        x += segments.at(i)->width();
    }
    // Nothing else stays in the bar: replaced segments are gone.
    QCOMPARE(bar.widget()->findChildren<SubPathView *>(Qt::FindDirectChildrenOnly).size(), segments.size());
}


const QString Ellipsis = QStringLiteral(" ...      ");

} // namespace

class tst_Breadcrumb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(setLanguage(QStringLiteral("2"))); }

    void cleanup()
    {
        // A browse left here would carry over: after one with path type "self" the next root would
        // read "Private File". With the file removed as well, init depends on getInfoFromXMLConfig
        // still returning a configuration.
        NDBrowsingHistory::standardBrowsingHistory()->removeAllBrowses();
        QFile::remove(NDConfig::configFilePath());
    }

    void segments_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("space");       // path type of the current browse; empty: none
        QTest::addColumn<int>("barWidth");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("identifiers");
        QTest::addColumn<QList<bool>>("enabled");

        const QString company = QStringLiteral("Company space");
        QTest::newRow("root") << "/" << "" << 600 << QStringList{company} << QStringList{"/"} << QList<bool>{false};
        QTest::newRow("root of private space")
            << "/" << "self" << 600 << QStringList{"Private File"} << QStringList{"/"} << QList<bool>{false};
        // Identifiers add up from the root, and the last segment is disabled because it is the
        // folder already shown.
        QTest::newRow("three folders") << "/a/b/c" << "" << 600 << QStringList{company, "a", "b", "c"}
                                       << QStringList{"/", "/a", "/a/b", "/a/b/c"}
                                       << QList<bool>{true, true, true, false};
        // At 260 pixels folder1 to folder9 give way to one ellipsis, which has no path and cannot
        // be clicked.
        QStringList levels;
        for (int i = 1; i <= 10; ++i)
            levels.append(QStringLiteral("folder%1").arg(i));
        const QString deep = QStringLiteral("/") + levels.join(u'/');
        QTest::newRow("ten levels, narrow") << deep << "" << 260 << QStringList{company, Ellipsis, "folder10"}
                                            << QStringList{"/", "", deep} << QList<bool>{true, false, false};
        const QString two = QStringLiteral("/quarterly reports archive/second half of the year");
        QTest::newRow("three components, narrow")
            << two << "" << 260 << QStringList{company, Ellipsis, "second half of the year"}
            << QStringList{"/", "", two} << QList<bool>{true, false, false};
    }

    void segments()
    {
        QFETCH(QString, path);
        QFETCH(QString, space);
        QFETCH(int, barWidth);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, identifiers);
        QFETCH(QList<bool>, enabled);

        if (!space.isEmpty()) {
            auto browse = NDBrowse::browseWithStyle(NDBrowse::List);
            browse->browseParamates.pathType = space;
            browse->browseParamates.path = QStringLiteral("/");
            NDBrowsingHistory::standardBrowsingHistory()->rootWithBrowse(browse);
        }
        ZRPathView bar;
        bar.resize(barWidth, 40);
        bar.show();
        bar.reDrawWithPath(path);
        // The :: is needed because the fetched variables hide the helper functions of the same
        // names.
        QCOMPARE(::labels(bar), labels);
        QCOMPARE(::identifiers(bar), identifiers);
        QCOMPARE(::enabled(bar), enabled);
        checkRow(bar);
        saveGrab(&bar, QStringLiteral("breadcrumb-") + QString::fromLatin1(QTest::currentDataTag()));
    }

    // Collapsing drops folders after the ellipsis only until the path fits.
    void collapsesOnlyAsFarAsNeeded()
    {
        const QString path = QStringLiteral("/f1/f2/f3/f4/f5/f6");
        // The exact width for root, ellipsis, f5 and f6: the left margin of 5 plus the widths of
        // segments built just for measuring. A fixed number would not do, as text widths change
        // with the machine's fonts.
        int fitting = 5;
        for (const auto &[name, arrow] : {std::pair{QStringLiteral("/"), false}, {QStringLiteral("/") + Ellipsis + u'/', true},
                                          {QStringLiteral("f5"), true}, {QStringLiteral("f6"), true}})
            fitting += SubPathView(name, arrow).width();
        ZRPathView bar;
        bar.resize(fitting, 40);
        bar.reDrawWithPath(path);
        QCOMPARE(labels(bar), (QStringList{"Company space", Ellipsis, "f5", "f6"}));
        checkRow(bar);

        // One pixel less and f5 no longer fits, so it joins f1 to f4 behind the ellipsis.
        bar.resize(fitting - 1, 40);
        bar.reDrawWithPath(path);
        QCOMPARE(labels(bar), (QStringList{"Company space", Ellipsis, "f6"}));
    }

    // Opening a folder keeps the segments above it; a segment whose label
    // would change (the root, in another space) is built again.
    void keepsSegmentsAboveTheFolder()
    {
        ZRPathView bar;
        bar.resize(600, 40);
        bar.show();
        bar.reDrawWithPath(QStringLiteral("/a"));
        const QList<SubPathView *> before = bar.segments();
        bar.reDrawWithPath(QStringLiteral("/a/b"));
        QList<SubPathView *> after = bar.segments();
        // Pointers are compared, not labels: equal ones prove that the root and "a" were kept
        // rather than built again.
        QCOMPARE(after.mid(0, 2), before);
        QCOMPARE(identifiers(bar), (QStringList{"/", "/a", "/a/b"}));
        QCOMPARE(enabled(bar), (QList<bool>{true, true, false}));
        checkRow(bar);

        bar.reDrawWithPath(QStringLiteral("/a"));
        QCOMPARE(bar.segments(), before);
        QCOMPARE(enabled(bar), (QList<bool>{true, false}));
        // The dropped segment for "/a/b" stays a child of the bar until its deferred delete runs,
        // and checkRow would count it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        checkRow(bar);

        auto browse = NDBrowse::browseWithStyle(NDBrowse::List);
        browse->browseParamates.pathType = QStringLiteral("self");
        browse->browseParamates.path = QStringLiteral("/");
        NDBrowsingHistory::standardBrowsingHistory()->rootWithBrowse(browse);
        bar.reDrawWithPath(QStringLiteral("/a"));
        QCOMPARE(labels(bar), (QStringList{"Private File", "a"}));
        // Compared before the deferred deletes are sent: while the old root still exists, a new
        // segment cannot get its address.
        QVERIFY(bar.segments().first() != before.first());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        checkRow(bar);
    }

    void clicksDeliverPaths()
    {
        PathRecorder recorder;
        ZRPathView bar;
        bar.setDelegate(&recorder);
        bar.resize(600, 40);
        bar.show();
        bar.reDrawWithPath(QStringLiteral("/a/b/c"));
        // The recorder does not redraw yet, so this list stays valid through the three clicks
        // below.
        const QList<SubPathView *> segments = bar.segments();
        QTest::mouseClick(segments.last()->pathButton(), Qt::LeftButton);   // the current folder
        QVERIFY(recorder.selected.isEmpty());
        QTest::mouseClick(segments.at(2)->pathButton(), Qt::LeftButton);
        QTest::mouseClick(segments.at(0)->pathButton(), Qt::LeftButton);
        QCOMPARE(recorder.selected, (QStringList{"/a/b", "/"}));

        // The owner browsing there redraws the bar from inside the click.
        recorder.redrawOnSelect = &bar;
        // Segment 1 is "/a". The redraw for it drops "b" and "c" while the click on "a" is still
        // being delivered.
        QTest::mouseClick(bar.segments().at(1)->pathButton(), Qt::LeftButton);
        QCOMPARE(recorder.selected.last(), QStringLiteral("/a"));
        QCOMPARE(identifiers(bar), (QStringList{"/", "/a"}));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        checkRow(bar);
    }

    void searchLine_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("line");
        QTest::newRow("english") << "2" << QStringLiteral("Result in\u201Cbudget 2026\u201D");
        QTest::newRow("chinese") << "1" << QStringLiteral("\u201Cbudget 2026\u201D的搜索结果");
    }

    void searchLine()
    {
        QFETCH(QString, lang);
        QFETCH(QString, line);
        QVERIFY(setLanguage(lang));
        ZRPathView bar;
        bar.resize(400, 40);
        bar.show();
        bar.reDrawWithPath(QStringLiteral("/a/b"));
        // The search term follows the word "Search" directly; the line is expected to quote only
        // "budget 2026".
        bar.reDrawWithPath(QStringLiteral("Searchbudget 2026"));
        QVERIFY(bar.segments().isEmpty());
        QVERIFY(bar.searchLine());
        QCOMPARE(bar.searchLine()->text(), line);
        QCOMPARE(bar.searchLine()->geometry(), QRect(10, 10, 400, 40));
        saveGrab(&bar, QStringLiteral("breadcrumb-search-") + lang);

        bar.reDrawWithPath(QStringLiteral("/a"));
        QVERIFY(!bar.searchLine());
        // No deferred deletes are sent before this check, so the label has to leave the bar within
        // reDrawWithPath itself.
        QCOMPARE(bar.widget()->findChildren<QLabel *>(Qt::FindDirectChildrenOnly).size(), 0);
        QCOMPARE(identifiers(bar), (QStringList{"/", "/a"}));
    }
};

// The .moc include below is required because a Q_OBJECT class is defined in this .cpp file.
NIMBRA_TEST(tst_Breadcrumb)
#include "tst_Breadcrumb.moc"
