/*
 * Opens the share-link window on items of a local service and checks the requests it sends, the
 * alerts it raises and whether it is still open. The window deletes itself on closing, which the
 * cases see by their QPointer turning null. Faults put on single service paths make a fetch, a
 * create or a mail fail. The fixture collects the alerts and counts the refreshes; it is signed in
 * before and finished after every data row.
 */
#include "ShareLinkTestSupport.h"
#include "TestRegistry.h"

#include <QApplication>
#include <QClipboard>

// Lets a Fault travel through the data column of failedFetchNeverMakesALink().
Q_DECLARE_METATYPE(Fault)

using namespace ShareLinkTest;

// The share-link window against the local service: the link fetched or
// made with the held rights, a failed fetch that never makes one, copying,
// mailing and cancelling.
class tst_ShareLinkWindow : public QObject
{
    Q_OBJECT

    Fixture m_fixture;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepare()); }
    void init() { QVERIFY(m_fixture.signIn()); }
    void cleanup()
    {
        // The switch belongs to the shared user session and would outlast the case that set it,
        // hiding the mail controls from the cases after it.
        NDUserSession::shareUserSession()->setDisable_delivery_send_email(QString());
        m_fixture.finish();
    }

    // Without a link one is made at once with the rights the user holds.
    void makesLinkWithHeldRights_data()
    {
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<int>("accessMode");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("rights");
        // The rights text has three places joined by blanks, and a missing right leaves its place
        // empty. Preview alone therefore has two blanks before it, upload alone two after it.
        QTest::newRow("folder, every right") << true << AllRights << "rwp" << "Upload Download Preview";
        // 0x1 | 0x10 is 0x11 and yields just "p"; 0x2 | 0x8 in the next row is 0xA and yields just
        // "w".
        QTest::newRow("preview only") << false << (0x1 | 0x10) << "p" << "  Preview";
        QTest::newRow("upload link only") << true << (0x2 | 0x8) << "w" << "Upload  ";
    }

    void makesLinkWithHeldRights()
    {
        QFETCH(bool, isFolder);
        QFETCH(int, accessMode);
        QFETCH(QString, mode);
        QFETCH(QString, rights);
        const QString name = QStringLiteral("/made ") + QLatin1String(QTest::currentDataTag());
        // The extension matters for the preview row, because the window offers no preview for some
        // kinds of file, such as .zip.
        const Entry entry = isFolder ? m_fixture.folder(name, accessMode) : m_fixture.file(name + ".pdf", accessMode);
        QPointer<DeliveryWindowController> window = m_fixture.openLink(entry);
        QVERIFY(window && window->isVisible());

        const QList<RecordedRequest> creates = m_fixture.creates();
        QCOMPARE(creates.size(), 1);
        QCOMPARE(creates.first().formItem(QStringLiteral("mode")), mode);
        // isNull() is stricter than isEmpty(): an expiration passed as an empty but non-null text
        // would fail here.
        QVERIFY(creates.first().formItem(QStringLiteral("expiration")).isNull());
        QCOMPARE(creates.first().formItem(QStringLiteral("password")), QStringLiteral(""));
        QCOMPARE(creates.first().formItem(QStringLiteral("description")), QStringLiteral(""));
        QCOMPARE(window->mTextFieldLinks()->text(), m_fixture.links(entry).value(0).url);
        QCOMPARE(Fixture::shownFacts(window), (QStringList{localized("No"), rights, localized("Unlimit")}));
        // A new link asks for one refresh; showing a link that already exists asks for none.
        QCOMPARE(m_fixture.refreshes.calls, 1);
        QVERIFY(m_fixture.alerts.isEmpty());
    }

    // A link there is shown as it stands: nothing is made or changed.
    void showsLinkThereIs()
    {
        const Entry entry = m_fixture.file(QStringLiteral("/report.docx"));
        QVERIFY(m_fixture.makeLink(entry, QStringLiteral("rp"), QStringLiteral("secret1"), QStringLiteral("2031-03-04")));
        // Forgets the requests of the set-up, so a create found below can only come from the
        // window.
        m_fixture.service.clearRequests();
        QPointer<DeliveryWindowController> window = m_fixture.openLink(entry);
        QVERIFY(window && window->isVisible());
        QVERIFY(m_fixture.creates().isEmpty());
        QCOMPARE(Fixture::shownFacts(window), (QStringList{localized("Yes"), " Download Preview", "2031-03-04"}));
        QCOMPARE(m_fixture.refreshes.calls, 0);

        // Made again, the one link keeps its address and an expiry not sent.
        const Delivery before = m_fixture.links(entry).value(0);
        // The second call passes no expiry. Mode and password are replaced, "rp" by "r" and
        // "secret1" by nothing, while the expiry stays as it was.
        QVERIFY(m_fixture.makeLink(entry, QStringLiteral("r"), QString(), QString()));
        const QList<Delivery> after = m_fixture.links(entry);
        QCOMPARE(after.size(), 1);
        QCOMPARE(after.first().url, before.url);
        QCOMPARE(after.first().mode, QStringLiteral("r"));
        QCOMPARE(after.first().password, QStringLiteral(""));
        QCOMPARE(after.first().expiration, before.expiration);
    }

    // A failed fetch is shown and closes the window; the link there keeps its settings.
    void failedFetchNeverMakesALink_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("message");
        // The alert has to carry the message from the body of the answer, not a general text.
        QTest::newRow("500") << Fault{.status = 500, .body = R"({"type":"error","code":"x","message":"Storage is down"})"}
                             << "Storage is down";
        // Without an answer there is no message to compare, so the empty text means that the alert
        // must just say something.
        QTest::newRow("dropped") << Fault{.cutAfter = 0} << QString();
    }

    void failedFetchNeverMakesALink()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, message);
        const Entry entry = m_fixture.folder(QStringLiteral("/Kept ") + QLatin1String(QTest::currentDataTag()));
        // Creating a link again replaces its mode and password. If a failed fetch were taken for
        // "no link", the window would make one and wipe out these settings, which is what the
        // checks at the end would show.
        QVERIFY(m_fixture.makeLink(entry, QStringLiteral("r"), QStringLiteral("secret1"), QStringLiteral("2031-03-04")));
        m_fixture.service.clearRequests();
        // Put in place after the link was made and before the window opens, so that it meets the
        // window's own fetch.
        m_fixture.service.addFault(QStringLiteral("/v2/delivery/get/databox"), fault);
        QPointer<DeliveryWindowController> window = m_fixture.openLink(entry);
        QVERIFY(QTest::qWaitFor([&] { return !window; }, 5000));
        // The window is gone already; this leaves time for a late create request or a second alert
        // to turn up.
        QTest::qWait(100);
        QVERIFY(m_fixture.creates().isEmpty());
        QCOMPARE(m_fixture.alerts.size(), 1);
        if (message.isEmpty())
            QVERIFY(!m_fixture.alerts.first().informativeText.isEmpty());
        else
            QCOMPARE(m_fixture.alerts.first().informativeText, message);
        // Removed before links() asks the service, so that the reading below is not disturbed by
        // the fault.
        m_fixture.service.clearFaults();
        const QList<Delivery> links = m_fixture.links(entry);
        QCOMPARE(links.size(), 1);
        QCOMPARE(links.first().password, QStringLiteral("secret1"));
        // Compares the beginning, as a time may follow the stored date.
        QVERIFY(links.first().expiration.startsWith(QLatin1String("2031-03-04")));
    }

    void failedCreateClosesTheWindow()
    {
        const Entry entry = m_fixture.file(QStringLiteral("/a.txt"));
        m_fixture.service.addFault(QStringLiteral("/v2/delivery/create/databox"),
                                   {.status = 500, .body = R"({"type":"error","message":"no"})"});
        QPointer<DeliveryWindowController> window = m_fixture.openLink(entry);
        QVERIFY(QTest::qWaitFor([&] { return !window; }, 5000));
        // Here the window shows a text of its own and not the "no" from the answer, unlike a
        // failed fetch.
        QCOMPARE(m_fixture.alertTexts(), QStringList{localized(QStringLiteral("Setting Link Failed"))});
        // No link came into being, so there is nothing to refresh.
        QCOMPARE(m_fixture.refreshes.calls, 0);
    }

    // Answers that arrive after the window closed change nothing and show nothing.
    void answersAfterCloseAreDropped()
    {
        const Entry entry = m_fixture.file(QStringLiteral("/late.txt"));
        // The answer is held back for 300 ms, long enough to close the window in between. It is an
        // error on purpose: if it were still handled, it would raise an alert.
        m_fixture.service.addFault(QStringLiteral("/v2/delivery/create/databox"),
                                   {.delayMs = 300, .status = 500, .body = R"({"type":"error","message":"no"})"});
        // startLink() is used because the case has to step in while the create request is still
        // open.
        QPointer<DeliveryWindowController> window = m_fixture.startLink(entry);
        // Closing earlier could mean that no request was under way, and the case would prove
        // nothing.
        QVERIFY(QTest::qWaitFor([&] { return !m_fixture.creates().isEmpty(); }, 5000));
        QVERIFY(window);
        window->close();
        // Twice the delay of the answer, so it has arrived by the time the alerts are checked.
        QTest::qWait(600);
        QVERIFY(m_fixture.alerts.isEmpty());
    }

    void copiesTheLink()
    {
        const Entry entry = m_fixture.file(QStringLiteral("/copy.txt"));
        QPointer<DeliveryWindowController> window = m_fixture.openLink(entry);
        QVERIFY(window);
        // A known text first, so that a link left in the clipboard by something else cannot pass
        // for a copied one.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        window->mCopyDeliveryBt()->click();
        QCOMPARE(QApplication::clipboard()->text(), window->mTextFieldLinks()->text());
        QCOMPARE(m_fixture.alertTexts(), QStringList{localized(QStringLiteral("The link address has been copied to the clipboard"))});

        // Emptied so that the wait below ends with the new alert and not at once with the old one.
        m_fixture.alerts.clear();
        QApplication::clipboard()->setText(QStringLiteral("before"));
        // With no link in the field, copying has to report that and leave the clipboard as it is.
        window->mTextFieldLinks()->clear();
        window->goCopy();
        QVERIFY(QTest::qWaitFor([&] { return !m_fixture.alerts.isEmpty(); }, 2000));
        QCOMPARE(m_fixture.alertTexts(), QStringList{localized(QStringLiteral("No data copied"))});
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    }

    void mailsTheLink_data()
    {
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("serverFails");
        QTest::addColumn<QString>("sent");     // null: nothing sent
        QTest::addColumn<QString>("alert");
        QTest::addColumn<bool>("closes");
        const QString sentTo = localized(QStringLiteral("Email has been successfully sent to :"));
        // The blank after the semicolon is dropped, both in the request and in the alert.
        QTest::newRow("two, folder") << true << "a@x.com; b@y.org" << false << "a@x.com;b@y.org"
                                     << sentTo + " a@x.com;b@y.org" << true;
        QTest::newRow("one, file") << false << "a@x.com" << false << "a@x.com" << sentTo + " a@x.com" << true;
        // An empty field and one with blanks are told apart: the first asks for an address, the
        // second calls it invalid.
        QTest::newRow("empty") << true << "" << false << QString()
                               << localized(QStringLiteral("Please imput the email address you want to share the link"))
                               << false;
        QTest::newRow("blanks") << true << "   " << false << QString()
                                << localized(QStringLiteral("Please enter valid email")) << false;
        // A closing semicolon is enough for a refusal, even though the address before it is good.
        QTest::newRow("trailing ;") << true << "a@x.com;" << false << QString()
                                    << localized(QStringLiteral("Please enter valid email")) << false;
        // The request does go out here. The server's message is shown and the window stays, so the
        // mail can be sent again.
        QTest::newRow("server error") << true << "a@x.com" << true << "a@x.com" << "Mail is down" << false;
    }

    void mailsTheLink()
    {
        QFETCH(bool, isFolder);
        QFETCH(QString, typed);
        QFETCH(bool, serverFails);
        QFETCH(QString, sent);
        QFETCH(QString, alert);
        QFETCH(bool, closes);
        const QString name = QStringLiteral("/mail ") + QLatin1String(QTest::currentDataTag());
        const Entry entry = isFolder ? m_fixture.folder(name) : m_fixture.file(name + ".txt");
        QPointer<DeliveryWindowController> window = m_fixture.openLink(entry);
        QVERIFY(window);
        if (serverFails)
            m_fixture.service.addFault(QStringLiteral("/mail/sendlink"),
                                       {.status = 500, .body = R"({"type":"error","message":"Mail is down"})"});
        window->mMailToLabel()->setText(typed);
        // The message area has not been opened, yet its text is sent with the link.
        window->mEmailDescriptionTextView()->setPlainText(QStringLiteral("Have a look"));
        window->mSendDekuveryBt()->click();
        // Each outcome ends in one alert, so this one wait serves success, refusal and server
        // error alike.
        QVERIFY(QTest::qWaitFor([&] { return !m_fixture.alerts.isEmpty(); }, 5000));
        QCOMPARE(m_fixture.alertTexts(), QStringList{alert});
        const QList<RecordedRequest> mails = m_fixture.service.requests(QStringLiteral("/mail/sendlink"));
        // Null means that the entry was refused before anything was sent.
        if (sent.isNull()) {
            QVERIFY(mails.isEmpty());
        } else {
            QCOMPARE(mails.size(), 1);
            const RecordedRequest &mail = mails.first();
            QCOMPARE(mail.formItem(QStringLiteral("email")), sent);
            QCOMPARE(mail.formItem(QStringLiteral("isfolder")), isFolder ? QStringLiteral("true") : QStringLiteral("false"));
            // The last part of the path, without the slash: "/mail two, folder" is sent as "mail
            // two, folder".
            QCOMPARE(mail.formItem(QStringLiteral("name")), entry.path.toText().section(u'/', -1));
            QCOMPARE(mail.formItem(QStringLiteral("message")), QStringLiteral("Have a look"));
            QCOMPARE(mail.formItem(QStringLiteral("link")), m_fixture.links(entry).value(0).url);
        }
        // The window closes after the alert; the short wait lets the event loop delete it before
        // the pointer is looked at.
        QTest::qWait(50);
        QCOMPARE(window.isNull(), closes);
    }

    void mailSwitchHidesTheMailControls()
    {
        // Set before the window opens, and a new window is opened further down for the other
        // value.
        NDUserSession::shareUserSession()->setDisable_delivery_send_email(QStringLiteral("true"));
        QPointer<DeliveryWindowController> window = m_fixture.openLink(m_fixture.file(QStringLiteral("/h.txt")));
        QVERIFY(window);
        const QList<QWidget *> mailing{window->mSendToPathBt(), window->mMailToLabel(), window->mAddEmailDescription(),
                                       window->mEmailDescriptionTextScroll(), window->mSendDekuveryBt()};
        // isHidden() tells whether the control itself was hidden, whatever its parents are doing.
        for (QWidget *control : mailing)
            QVERIFY2(control->isHidden(), qPrintable(control->objectName()));
        for (QWidget *control : std::initializer_list<QWidget *>{window->mTextFieldLinks(), window->mCopyDeliveryBt(),
                                                                 window->mSettingBt(), window->mCancelBt()})
            QVERIFY2(!control->isHidden(), qPrintable(control->objectName()));
        window->close();

        // Any other value leaves them, and the message area opens and closes with its link.
        NDUserSession::shareUserSession()->setDisable_delivery_send_email(QStringLiteral("false"));
        // item() takes up the file made above, which has its link by now.
        window = m_fixture.openLink(m_fixture.item(QStringLiteral("/h.txt")));
        QVERIFY(window);
        QVERIFY(!window->mMailToLabel()->isHidden());
        QVERIFY(window->mEmailDescriptionTextScroll()->isHidden());
        // Measured with the message area closed, to show that opening adds exactly 100 and closing
        // takes the same away.
        const int height = window->height();
        window->mAddEmailDescription()->click();
        QVERIFY(!window->mEmailDescriptionTextScroll()->isHidden());
        QCOMPARE(window->mAddEmailDescription()->text(), localized(QStringLiteral("cancel email description")));
        QCOMPARE(window->height(), height + 100);
        window->mAddEmailDescription()->click();
        QVERIFY(window->mEmailDescriptionTextScroll()->isHidden());
        QCOMPARE(window->mAddEmailDescription()->text(), localized(QStringLiteral("Add email description")));
        QCOMPARE(window->height(), height);
    }

    void cancelsTheLink_data()
    {
        QTest::addColumn<int>("answer");
        // The number is the presenter's reply to the question: 0 confirms, 1 leaves the link
        // alone.
        QTest::newRow("Cancel") << 1;
        QTest::newRow("OK") << 0;
    }

    void cancelsTheLink()
    {
        QFETCH(int, answer);
        const Entry entry = m_fixture.folder(QStringLiteral("/Gone ") + QLatin1String(QTest::currentDataTag()));
        QPointer<DeliveryWindowController> window = m_fixture.openLink(entry);
        QVERIFY(window);
        // Making the link on opening has already counted one refresh; from here on just those of
        // the cancelling count.
        m_fixture.refreshes.calls = 0;
        QList<AlertRequest> questions;
        // This presenter holds references to the local list and answer, so it must be replaced
        // before the function returns. That is why no check stands between here and the second
        // setPresenter(): a failing one would return early and leave the references dangling.
        AlertPresenter::shared().setPresenter([&](const AlertRequest &request) {
            questions << request;
            return answer;
        });
        window->mCancelBt()->click();
        // Serves both rows: time for the delete request to be answered after OK, and for a
        // mistaken one to show up after Cancel.
        QTest::qWait(200);
        // From here alerts go into the fixture's list again and are answered with 0, without any
        // reference to locals.
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_fixture.alerts << request;
            return 0;
        });
        QCOMPARE(questions.size(), 1);
        QCOMPARE(questions.first().informativeText, localized(QStringLiteral("Confirm cancel delivery?")));
        const bool confirmed = answer == 0;
        // A confirmed question leads to one delete request, no link, a closed window and one
        // refresh; a declined one leaves all four as they were.
        QCOMPARE(m_fixture.service.requests(QStringLiteral("/v2/delivery/delete/databox")).size(), confirmed ? 1 : 0);
        QCOMPARE(m_fixture.links(entry).size(), confirmed ? 0 : 1);
        QCOMPARE(window.isNull(), confirmed);
        QCOMPARE(m_fixture.refreshes.calls, confirmed ? 1 : 0);
    }
};

NIMBRA_TEST(tst_ShareLinkWindow)
#include "tst_ShareLinkWindow.moc"
