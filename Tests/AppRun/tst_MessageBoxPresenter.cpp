#include "AlertPresenter.h"
#include "MessageBoxPresenter.h"
#include "TestRegistry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>

// The application's alert presenter: a real message box, answered by the
// index of the button the user clicked.
class MessageBoxPresenterTest : public QObject
{
    Q_OBJECT

    // Once the box shows: what it shows, then the button clicked (by
    // position; -1 ends the box without a click, as quitting does).
    struct Seen
    {
        QStringList buttons;
        QString text;
        QString informative;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int width = 0;
        int titleWidth = 0;   // of the title's text alone
        Qt::TextFormat informativeFormat = Qt::AutoText;
        QString checkBox;   // the check box's title, empty without one
    };

    static void answerWhenShown(int click, Seen &seen)
    {
        QTimer::singleShot(0, [click, &seen] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return answerWhenShown(click, seen);
            const QList<QAbstractButton *> buttons = box->buttons();
            for (QAbstractButton *button : buttons)
                seen.buttons << button->text();
            seen.text = box->text();
            seen.informative = box->informativeText();
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
                seen.informativeFormat = label->textFormat();
            seen.icon = box->icon();
            if (QCheckBox *check = box->checkBox()) {
                seen.checkBox = check->text();
                // Ticked in the rows that turn it on.
                if (seen.text == QLatin1String("tick"))
                    check->setChecked(true);
            }
            seen.width = box->width();
            seen.titleWidth = box->fontMetrics().horizontalAdvance(box->windowTitle());
            // scripts/grab-windows keeps a picture of the box to look at.
            if (const QString folder = qEnvironmentVariable("NIMBRA_GRAB_DIR"); !folder.isEmpty())
                box->grab().save(QDir(folder).filePath(QStringLiteral("message-box.png")));
            if (click < 0)
                box->done(0);
            else
                QTest::mouseClick(buttons.at(click), Qt::LeftButton);
        });
    }

private Q_SLOTS:
    void answersTheClickedButton_data()
    {
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("click");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("answer");
        const QStringList two{QStringLiteral("Quit"), QStringLiteral("Cancel")};
        QTest::newRow("first") << two << 0 << two << 0;
        QTest::newRow("second") << two << 1 << two << 1;
        QTest::newRow("ended without a click") << two << -1 << two << -1;
        QTest::newRow("no buttons given: OK") << QStringList() << 0 << QStringList{QStringLiteral("OK")} << 0;
    }

    void answersTheClickedButton()
    {
        QFETCH(QStringList, buttons);
        QFETCH(int, click);
        QFETCH(QStringList, shown);
        QFETCH(int, answer);
        Seen seen;
        answerWhenShown(click, seen);
        const int result = MessageBoxPresenter::present(
            AlertRequest{QStringLiteral("Alert"), QStringLiteral("Sure?"), buttons, AlertRequest::Critical});
        QCOMPARE(result, answer);
        QCOMPARE(seen.buttons.size(), shown.size());
        for (const QString &title : shown)
            QVERIFY(seen.buttons.contains(title));
        QCOMPARE(seen.text, QStringLiteral("Alert"));
        QCOMPARE(seen.informative, QStringLiteral("Sure?"));
        QCOMPARE(seen.icon, QMessageBox::Critical);
    }

    // The informative text is often the server's words: markup in it shows
    // as the characters it is made of.
    void informativeTextIsPlain()
    {
        Seen seen;
        answerWhenShown(0, seen);
        const QString markup = QStringLiteral("<b>Locked</b> <img src=x>");
        QCOMPARE(MessageBoxPresenter::present(AlertRequest{QStringLiteral("Error"), markup, {}, AlertRequest::Informational}), 0);
        QCOMPARE(seen.informative, markup);
        QCOMPARE(seen.informativeFormat, Qt::PlainText);
    }

    // A short message still gets a box wide enough for the application's
    // name in its title bar beside the bar's own buttons.
    void titleFitsBesideTheBarButtons_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("informative");
        QTest::newRow("one word") << "Alert" << "";
        QTest::newRow("short sentence") << "Tips" << "File open failed";
    }

    void titleFitsBesideTheBarButtons()
    {
        QFETCH(QString, text);
        QFETCH(QString, informative);
        const QString name = QApplication::applicationDisplayName();
        QApplication::setApplicationDisplayName(QStringLiteral("NimbraBox"));
        auto restore = qScopeGuard([name] { QApplication::setApplicationDisplayName(name); });
        Seen seen;
        answerWhenShown(0, seen);
        QCOMPARE(MessageBoxPresenter::present(AlertRequest{text, informative, {}, AlertRequest::Informational}), 0);
        // Three title-bar buttons and the window's icon, about 30 pixels each.
        QVERIFY2(seen.width >= seen.titleWidth + 4 * 30, qPrintable(QStringLiteral("%1 wide for a title of %2").arg(seen.width).arg(seen.titleWidth)));
    }

    // A question may carry a check box; its state at the click goes back in
    // the request, whichever button ended the box.
    void checkBoxStateComesBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("click");
        QTest::addColumn<bool>("checked");
        QTest::newRow("ticked, OK") << "tick" << 0 << true;
        QTest::newRow("ticked, Cancel") << "tick" << 1 << true;
        QTest::newRow("left alone") << "leave" << 0 << false;
    }

    void checkBoxStateComesBack()
    {
        QFETCH(QString, text);
        QFETCH(int, click);
        QFETCH(bool, checked);
        Seen seen;
        answerWhenShown(click, seen);
        AlertRequest request{text, QStringLiteral("Shared"), {QStringLiteral("OK"), QStringLiteral("Cancel")}};
        request.suppressionTitle = QStringLiteral("Do not show this message again");
        QCOMPARE(MessageBoxPresenter::present(request), click);
        QCOMPARE(seen.checkBox, request.suppressionTitle);
        QCOMPARE(request.suppressionChecked, checked);
        // Without a title there is no check box.
        Seen plain;
        answerWhenShown(0, plain);
        QCOMPARE(MessageBoxPresenter::present(AlertRequest{text, {}, {QStringLiteral("OK")}}), 0);
        QVERIFY(plain.checkBox.isEmpty());
    }

    // Asked from a worker thread, the box still runs on the main thread.
    void showsOnTheMainThread()
    {
        Seen seen;
        answerWhenShown(1, seen);
        int result = -2;
        QThread *worker = QThread::create([&result] {
            result = MessageBoxPresenter::present(AlertRequest{QStringLiteral("Alert"), {},
                                                               {QStringLiteral("OK"), QStringLiteral("Cancel")}});
        });
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
        delete worker;
        QCOMPARE(result, 1);
    }
};

NIMBRA_TEST(MessageBoxPresenterTest)
#include "tst_MessageBoxPresenter.moc"
