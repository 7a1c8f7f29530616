#include "AlertPresenter.h"
#include "MessageBoxPresenter.h"
#include "TestRegistry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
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
            seen.icon = box->icon();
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
