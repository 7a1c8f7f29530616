/*
 * Drives NDBrowsingHistory with short text scripts and compares the state left behind with a table
 * row. The script is split at semicolons, each step becomes one call on a history that starts
 * fresh for the row, and a shared completion checks what a navigation reports against the history
 * at that moment. When the script ends, the recorded steps, index, current step, last error and
 * possible moves are compared with the row. browseAt and render are the two directions of one
 * notation, so they have to change together. A separate test covers copying a browse and looking
 * one up by path.
 */
#include "NDBrowsingHistory.h"
#include "TestRegistry.h"

#include <QtTest>

// The browse history: scripted navigations and the state each one leaves.
class TestBrowseModel : public QObject
{
    Q_OBJECT

    // "[space:]path", the space "ent" when not given.
    static NDBrowsePtr browseAt(qint64 style, const QString &location, const QString &words = QString())
    {
        NDBrowsePtr browse = NDBrowse::browseWithStyle(style);
        // Only the first colon separates: "self:/a" gives the space "self" and the path "/a", and
        // a later colon stays in the path.
        if (location.contains(u':')) {
            browse->browseParamates.pathType = location.section(u':', 0, 0);
            browse->browseParamates.path = location.section(u':', 1);
        } else {
            // pathType keeps what browseWithStyle set. The expected texts rely on that default
            // being "ent", the one space render leaves out.
            browse->browseParamates.path = location;
        }
        browse->browseParamates.searchContent = words;
        return browse;
    }

    // "/a", "self:/a", "/a?words" for a search.
    static QString render(const NDBrowsePtr &browse)
    {
        // A null browse becomes "-", which is how a row says that no step is current.
        if (!browse)
            return QStringLiteral("-");
        QString text = browse->browseParamates.path;
        if (browse->browseParamates.pathType != QLatin1String("ent"))
            text.prepend(browse->browseParamates.pathType + u':');
        // The question mark is added even without words, so a search with none ("/a?") still
        // differs from a listing ("/a").
        if (browse->browseStyle == NDBrowse::Search)
            text += u'?' + browse->browseParamates.searchContent;
        return text;
    }

private Q_SLOTS:
    void history_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("steps");    // recorded steps, in order
        QTest::addColumn<QString>("index");    // current index, "NF" not found
        QTest::addColumn<QString>("current");
        // Steps such as remove or clear report nothing, so the flag then still holds the result of
        // the navigation before them.
        QTest::addColumn<bool>("refused");     // the last navigation reported an error
        QTest::addColumn<QString>("moves");    // B: can go back, F: can go forward

        auto row = [](const char *name, const char *script, const char *steps, const char *index,
                      const char *current, bool refused, const char *moves) {
            QTest::newRow(name) << QString::fromUtf8(script) << QString::fromUtf8(steps) << QString::fromUtf8(index)
                                << QString::fromUtf8(current) << refused << QString::fromUtf8(moves);
        };
        // Three pushes put the index at 2 and two backs bring it to 0. The new push drops /top/mid
        // and /top/mid/low and lands at index 1.
        row("push after going back drops the right side",
            "push /top; push /top/mid; push /top/mid/low; back; back; push /other",
            "/top,/other", "1", "/other", false, "B");
        row("same location twice is one step", "push /a; push /a", "/a", "0", "/a", false, "");
        row("search in the listed folder adds nothing", "push /a; search /a q", "/a", "0", "/a", false, "");
        row("same path in another space", "push /a; push self:/a", "/a,self:/a", "1", "self:/a", false, "B");
        // The second search updates the recorded one instead of adding a step: the words become
        // "two" while the path stays /b.
        row("search on search keeps the first folder", "push /a; search /b one; search /c two",
            "/a,/b?two", "1", "/b?two", false, "B");
        // After the back, the current step is the listing /a, so the search is recorded as a new
        // step and replaces /b?one on the right.
        row("search after going back from a search", "push /a; search /b one; back; search /c two",
            "/a,/c?two", "1", "/c?two", false, "B");
        // With recording off, the search becomes current without being a step: the index stays at
        // 1, on /b, while the current text is /c?q.
        row("search presented when not recorded", "norecord; push /a; push /b; search /c q",
            "/a,/b", "1", "/c?q", false, "B");
        // Back only takes the presented search away. The index does not move, so /b is current
        // again, not /a.
        row("back from a presented search", "norecord; push /a; push /b; search /c q; back",
            "/a,/b", "1", "/b", false, "B");
        row("one step with a presented search cannot go back", "norecord; push /a; search /a q",
            "/a", "0", "/a?q", false, "");
        row("forward at the end", "push /a; push /b; forward", "/a,/b", "1", "/b", true, "B");
        row("forward after back", "push /a; push /b; back; forward", "/a,/b", "1", "/b", false, "B");
        row("back before the first", "push /a; back", "/a", "0", "/a", true, "");
        row("push of nothing", "push /a; push -", "/a", "0", "/a", true, "");
        // Removal leaves the index at 1 with one step left, so it points past the end and nothing
        // is current. Going back is still possible and, as the next row shows, lands on /a.
        row("remove the last and current step", "push /a; push /b; remove /b", "/a", "1", "-", false, "B");
        row("back from past the end", "push /a; push /b; remove /b; back", "/a", "0", "/a", false, "");
        row("remove before the current step", "push /a; push /b; push /c; remove /a", "/b,/c", "1", "/c", false, "B");
        // The folder itself goes too, but /ab stays, so a shared text prefix is not enough to
        // count as inside. Two steps left of the current one vanish and the index falls from 3 to
        // 1.
        row("remove a folder and what lies inside", "push /a; push /a/b; push /ab; push /c; children /a",
            "/ab,/c", "1", "/c", false, "B");
        row("go to keeps the right side", "push /a; push /b; push /c; goto 0", "/a,/b,/c", "0", "/a", false, "F");
        row("pop to root drops the right side", "push /a; push /b; push /c; root-pop", "/a", "0", "/a", false, "");
        row("reload", "push /a; push /b; back; reload", "/a,/b", "0", "/a", false, "F");
        row("reload of an empty history", "push /a; clear; reload", "", "NF", "-", true, "");
        row("start over", "push /a; push /b; root /r", "/r", "0", "/r", false, "");
        // A presented search adds no step even to an empty history, so the push that follows is
        // the first step, at index 0.
        row("presented step, then a listing", "present /x q; push /a", "/a", "0", "/a", false, "");
    }

    void history()
    {
        QFETCH(QString, script);
        QFETCH(QString, steps);
        QFETCH(QString, index);
        QFETCH(QString, current);
        QFETCH(bool, refused);
        QFETCH(QString, moves);

        NDBrowsingHistory history;
        bool lastRefused = false;
        int reports = 0;
        // Every navigation reports once, before it returns, and what it
        // reports is the state it left.
        const NDBrowsingHistory::Completion report = [&](const NDBrowsePtr &browse, quint64 at,
                                                         const std::optional<NDError> &error) {
            ++reports;
            lastRefused = error.has_value();
            // An error report carries no position even though the history keeps its own: "push /a;
            // back" reports NotFound while the current index stays 0.
            if (error) {
                QVERIFY(!browse);
                QCOMPARE(at, NDBrowsingHistory::NotFound);
                QCOMPARE(error->domain, NDBrowsingHistory::ErrorDomain);
                QCOMPARE(error->code, qint64(-1));
            } else {
                QCOMPARE(browse, history.currentBrowse());
                QCOMPARE(at, history.currentIndex());
            }
        };

        for (const QString &step : script.split(u';', Qt::SkipEmptyParts)) {
            // Skipping empty parts also drops the blank after each semicolon. value() gives an
            // empty string for a word that is not there, so steps without arguments need no
            // special case.
            const QStringList word = step.split(u' ', Qt::SkipEmptyParts);
            const QString command = word.value(0);
            const QString argument = word.value(1);
            const int before = reports;
            if (command == QLatin1String("push"))
                history.pushToBrowse(argument == QLatin1String("-") ? nullptr : browseAt(NDBrowse::List, argument), report);
            else if (command == QLatin1String("search"))
                history.pushToBrowse(browseAt(NDBrowse::Search, argument, word.value(2)), report);
            else if (command == QLatin1String("present"))
                history.presentToBrowse(browseAt(NDBrowse::Search, argument, word.value(2)), report);
            else if (command == QLatin1String("root"))
                history.rootWithBrowse(browseAt(NDBrowse::List, argument), report);
            else if (command == QLatin1String("back"))
                history.goBackWithCompletion(report);
            else if (command == QLatin1String("forward"))
                history.goForwordWithCompletion(report);
            else if (command == QLatin1String("goto"))
                history.goToBrowseAtIndex(argument.toULongLong(), report);
            else if (command == QLatin1String("root-pop"))
                history.popToRootBrowseWithCompletion(report);
            else if (command == QLatin1String("reload"))
                history.reloadWithCompletion(report);
            else if (command == QLatin1String("remove"))
                history.removeBrowse(history.firstBrowseWithPath(argument, QStringLiteral("ent")));
            else if (command == QLatin1String("children"))
                history.removeChildrenWithBrowse(browseAt(NDBrowse::List, argument));
            else if (command == QLatin1String("clear"))
                history.removeAllBrowses();
            else if (command == QLatin1String("norecord"))
                history.config()->setRecordSearchBrowse(false);
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            // A failed check inside the completion only returns from that lambda, so the failure
            // has to be picked up here to end the row.
            if (QTest::currentTestFailed())
                return;
            // These four commands are called without the completion. Any other step must have
            // raised the count by exactly one by now, so a late, missing or double report fails at
            // the step that caused it.
            const bool navigates = !QStringList{"remove", "children", "clear", "norecord"}.contains(command);
            QCOMPARE(reports - before, navigates ? 1 : 0);
        }

        QStringList recorded;
        for (const NDBrowsePtr &browse : history.browseHistoryArray())
            recorded.append(render(browse));
        QCOMPARE(recorded.join(u','), steps);
        // "NF" needs its own case because toULongLong would turn it into 0, a valid index.
        const quint64 expectedIndex = index == QLatin1String("NF") ? NDBrowsingHistory::NotFound : index.toULongLong();
        QCOMPARE(history.currentIndex(), expectedIndex);
        QCOMPARE(render(history.currentBrowse()), current);
        QCOMPARE(lastRefused, refused);
        // Both directions are checked in every row: "B" demands that back is possible and also
        // that forward is not.
        QCOMPARE(history.canGoBack(), moves.contains(u'B'));
        QCOMPARE(history.canGoForword(), moves.contains(u'F'));
    }

    void copiesAndLookups()
    {
        NDBrowsePtr search = browseAt(NDBrowse::Search, QStringLiteral("self:/a"), QStringLiteral("words"));
        search->browseParamates.from = QStringLiteral("7");
        search->browseParamates.prefixNeid = QStringLiteral("9");
        search->browseParamates.neid = QStringLiteral("11");
        // Set to true so that the false expected of the copy shows that the flag was left behind.
        search->browseParamates.includeDeletedItems = true;
        const NDBrowsePtr copy = NDBrowse::browseWithAnBrowse(search);
        // Style, space and path are carried over. The bare question mark shows a search whose
        // words were not copied.
        QCOMPARE(render(copy), QStringLiteral("self:/a?"));
        QCOMPARE(copy->from(), QStringLiteral("7"));
        QCOMPARE(copy->prefix_neid(), QStringLiteral("9"));
        QCOMPARE(copy->neid(), QStringLiteral(""));
        QVERIFY(copy->browseParamates.searchContent.isNull());
        QVERIFY(!copy->browseParamates.isIncludeDeletedItems());

        NDBrowsingHistory history;
        // Two separate objects for the same location, told apart below by identity. The push of /b
        // between them is needed, since the same location twice in a row would be recorded as one
        // step.
        const NDBrowsePtr first = browseAt(NDBrowse::List, QStringLiteral("/a"));
        const NDBrowsePtr last = browseAt(NDBrowse::List, QStringLiteral("/a"));
        history.pushToBrowse(first);
        history.pushToBrowse(browseAt(NDBrowse::List, QStringLiteral("/b")));
        history.pushToBrowse(last);
        QCOMPARE(history.firstBrowseWithPath(QStringLiteral("/a"), QStringLiteral("ent")), first);
        QCOMPARE(history.lastBrowseWithPath(QStringLiteral("/a"), QStringLiteral("ent")), last);
        // The space has to match as well as the path, and a null path finds nothing.
        QVERIFY(!history.firstBrowseWithPath(QStringLiteral("/a"), QStringLiteral("self")));
        QVERIFY(!history.lastBrowseWithPath(QString(), QStringLiteral("ent")));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this source
// file.
NIMBRA_TEST(TestBrowseModel)
#include "tst_BrowseModel.moc"
