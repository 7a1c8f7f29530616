/*
 * Edits the settings sheet of a share-link window, presses OK and compares three things: the form
 * items of the create request, the labels of the window and the link the service then holds.
 * Refused settings go through one helper, which checks that there is an alert, no request and an
 * unchanged window. The cases about the calendar and the remaining days build a sheet by itself,
 * without a window. Signing in and finishing the fixture happen around every data row, so rows do
 * not share a session.
 */
#include "ShareLinkTestSupport.h"
#include "TestRegistry.h"

#include <ctime>

// offeredRights() passes its expected boxes through a data column, and Qt Test needs a declared
// meta-type for that.
Q_DECLARE_METATYPE(QList<bool>)

using namespace ShareLinkTest;

namespace {

// The local time zone of the process for one scope.
class LocalZone
{
public:
    // Both members are filled before the body overwrites TZ. The separate flag is needed because
    // an unset TZ and an empty one both come back as an empty byte array.
    explicit LocalZone(const QByteArray &zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // The C library keeps the zone it read earlier; tzset() makes it read the changed
        // variable.
        tzset();
    }
    ~LocalZone()
    {
        // A TZ that was not there is removed again instead of being set to an empty value, since
        // the two can mean different zones to the C library.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

// expectRefusal() hands this to localized() as a key, so the line break and the trailing blank
// belong to it.
const QString PasswordRule = QStringLiteral(
    "Password length must be greater than or equal to 6,less than or equal to 32 \nPassword not into Chinese ");

} // namespace

// The settings sheet of the share-link window: which rights it offers, its
// checks (all before anything changes), what it sends and what the window
// shows afterwards.
class tst_ShareLinkSettings : public QObject
{
    Q_OBJECT

    Fixture m_fixture;

    // The window of a fresh link on the item, with its sheet open.
    DeliverySettingsWindowController *sheetOf(const Entry &entry, QPointer<DeliveryWindowController> &window)
    {
        // The window goes back through the reference because the cases read its labels after the
        // sheet is gone. A null sheet means that the window did not open or shows no link yet;
        // callers check for that before touching the sheet.
        window = m_fixture.openLink(entry);
        if (!window || window->mTextFieldLinks()->text().isEmpty())
            return nullptr;
        // Opening an item without a link already sends a create request. Dropping it here leaves
        // creates() with just what OK sends, which the "is empty" and "size is 1" checks of the
        // cases depend on.
        m_fixture.service.clearRequests();
        return Fixture::openSettings(window);
    }

    // Presses OK on a sheet whose settings must be refused.
    void expectRefusal(DeliveryWindowController *window, const QString &alertKey)
    {
        // Taken before the click, so that the last comparison notices a label that changed in
        // spite of the refusal.
        const QStringList shown = Fixture::shownFacts(window);
        window->DSWC()->mButtonOK()->click();
        // There is no event to wait for when nothing should happen; the fixed time gives a request
        // sent by mistake the chance to be recorded.
        QTest::qWait(150);
        QCOMPARE(m_fixture.alertTexts(), QStringList{localized(alertKey)});
        QVERIFY(m_fixture.creates().isEmpty());
        // A refused sheet stays open, so the entries can be corrected.
        QVERIFY(window->DSWC() && window->DSWC()->isVisible());
        QCOMPARE(Fixture::shownFacts(window), shown);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepare()); }
    void init() { QVERIFY(m_fixture.signIn()); }
    void cleanup()
    {
        // remainingDays() switches the language, and this sets it back to "2", the value its
        // English rows use. Done here it also happens after a row that failed halfway.
        SessionTest::configure([](NDConfigInfoModel &config) { config.setLang(QStringLiteral("2")); });
        m_fixture.finish();
    }

    // The rights the sheet offers follow the item and its rights; a box
    // is checked from the link's mode only when it is offered.
    void offeredRights_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<int>("accessMode");
        QTest::addColumn<QList<bool>>("enabled");   // upload, download, preview
        // A file gets no upload box even with every right; the same rights on a folder offer all
        // three.
        QTest::newRow("file") << "/report.docx" << false << AllRights << QList<bool>{false, true, true};
        QTest::newRow("folder") << "/Team" << true << AllRights << QList<bool>{true, true, true};
        // Clearing the single bit 0x2 takes away the upload box and leaves the other two. In the
        // next row 0x2 | 0x8 is 0xA, and upload is the one box left.
        QTest::newRow("folder without upload") << "/Team" << true << (AllRights & ~0x2) << QList<bool>{false, true, true};
        QTest::newRow("folder, upload only") << "/Team" << true << (0x2 | 0x8) << QList<bool>{true, false, false};
        // Preview also depends on the name: a .zip file has none despite the right, while a file
        // without an extension keeps it.
        QTest::newRow("zip") << "/notes.zip" << false << AllRights << QList<bool>{false, true, false};
        QTest::newRow("no extension") << "/README" << false << AllRights << QList<bool>{false, true, true};
    }

    void offeredRights()
    {
        QFETCH(QString, path);
        QFETCH(bool, isFolder);
        QFETCH(int, accessMode);
        QFETCH(QList<bool>, enabled);
        const Entry entry = isFolder ? m_fixture.folder(path, accessMode) : m_fixture.file(path, accessMode);
        QPointer<DeliveryWindowController> window;
        DeliverySettingsWindowController *sheet = sheetOf(entry, window);
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        const QList<QCheckBox *> boxes{sheet->mButtonUpload(), sheet->mButtonDownload(), sheet->mButtonPreview()};
        // value(0) yields a default entry when the list is empty, so a missing link fails the
        // comparisons below instead of reading past the end.
        const QString mode = window->deliveryResponse().deliveries.value(0).mode;
        // In the order of the boxes: w is upload, r is download, p is preview. A mode of "rp" with
        // all boxes enabled therefore gives unchecked, checked, checked.
        const QString letters = QStringLiteral("wrp");
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(boxes[i]->isEnabled(), enabled[i]);
            // A box that is not offered has to be unchecked even if the mode contains its letter.
            QCOMPARE(boxes[i]->isChecked(), enabled[i] && mode.contains(letters[i]));
        }
        // A link made without settings opens the sheet with protection off, the password field
        // hidden and no expiry.
        QCOMPARE(sheet->mPopupButtonPasswordProtected()->currentIndex(), 0);
        QVERIFY(sheet->mPassword()->isHidden());
        QVERIFY(sheet->mLimit()->isChecked());
        QVERIFY(!sheet->mExperyDatePicker()->isEnabled());
        sheet->mButtonCancel()->click();
        QTest::qWait(50);
        // Cancel drops the sheet itself, so DSWC() is null afterwards, and the edits leave without
        // a request.
        QVERIFY(!window->DSWC());
        QVERIFY(m_fixture.creates().isEmpty());
    }

    void passwords_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        // Lengths from 6 to 32 are accepted; 5 and 33 lie just outside the range, the 6 and 32
        // below are its ends.
        QTest::newRow("5") << "abcde" << false;
        QTest::newRow("33") << QString(33, u'p') << false;
        // Eight blanks have an allowed length and are refused all the same. The last row shows
        // that a blank among other characters is fine.
        QTest::newRow("blanks") << "        " << false;
        // Eight characters, so the length fits and the refusal comes from the two Chinese ones.
        QTest::newRow("Chinese") << "abc密码def" << false;
        QTest::newRow("6") << "abcdef" << true;
        QTest::newRow("32") << QString(32, u'p') << true;
        QTest::newRow("6 with a blank") << "abc def" << true;
    }

    void passwords()
    {
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        QPointer<DeliveryWindowController> window;
        // The row's tag is part of the path, as in "/p 33", so each row works on an item of its
        // own and not on a link left by another.
        DeliverySettingsWindowController *sheet = sheetOf(m_fixture.file(QStringLiteral("/p ") + QLatin1String(QTest::currentDataTag())), window);
        QVERIFY(sheet);
        sheet->mPopupButtonPasswordProtected()->setCurrentIndex(1);
        QVERIFY(!sheet->mPassword()->isHidden());
        sheet->mPassword()->setText(password);
        if (!accepted) {
            expectRefusal(window, PasswordRule);
            return;
        }
        // Shown in clear or masked, the one field holds it.
        sheet->mShowPassword()->click();
        // The click switches the echo mode and the button's text but leaves the content alone,
        // which the request below confirms.
        QCOMPARE(sheet->mPassword()->echoMode(), QLineEdit::Normal);
        QCOMPARE(sheet->mShowPassword()->text(), localized(QStringLiteral("Hide password")));
        QVERIFY(m_fixture.submit(window));
        QCOMPARE(m_fixture.creates().size(), 1);
        QCOMPARE(m_fixture.creates().first().formItem(QStringLiteral("password")), password);
        QCOMPARE(window->mTextFieldPassword()->text(), localized(QStringLiteral("Yes")));
        QVERIFY(!window->DSWC());
        // Asks the service too, since the window's "Yes" does not tell which password was stored.
        QCOMPARE(m_fixture.links(window->entry()).value(0).password, password);
    }

    void passwordOffSendsNone()
    {
        const Entry entry = m_fixture.file(QStringLiteral("/locked.txt"));
        // The link has to exist before the window opens, so that the sheet starts from a protected
        // link.
        QVERIFY(m_fixture.makeLink(entry, QStringLiteral("r"), QStringLiteral("secret1"), QString()));
        QPointer<DeliveryWindowController> window = m_fixture.openLink(entry);
        QVERIFY(window);
        QCOMPARE(window->mTextFieldPassword()->text(), localized(QStringLiteral("Yes")));
        // Removes the earlier requests; otherwise creates().first() could be the one that set
        // "secret1".
        m_fixture.service.clearRequests();
        DeliverySettingsWindowController *sheet = Fixture::openSettings(window);
        QCOMPARE(sheet->mPopupButtonPasswordProtected()->currentIndex(), 1);
        QCOMPARE(sheet->mPassword()->text(), QStringLiteral("secret1"));
        QCOMPARE(sheet->mPassword()->echoMode(), QLineEdit::Password);
        sheet->mPopupButtonPasswordProtected()->setCurrentIndex(0);
        QVERIFY(sheet->mPassword()->isHidden());
        // Turning protection off empties the field as well as hiding it, so the old password
        // cannot be sent along.
        QVERIFY(sheet->mPassword()->text().isEmpty());
        QVERIFY(m_fixture.submit(window));
        QCOMPARE(m_fixture.creates().first().formItem(QStringLiteral("password")), QStringLiteral(""));
        QCOMPARE(window->mTextFieldPassword()->text(), localized(QStringLiteral("No")));
        QCOMPARE(m_fixture.links(entry).value(0).password, QStringLiteral(""));
    }

    // The expiry is the picked instant eight hours later, as a UTC date.
    void expiryDates_data()
    {
        QTest::addColumn<QTime>("picked");
        QTest::addColumn<QString>("sent");
        // Berlin is one hour ahead of UTC in January: 23:30 is 22:30 UTC, and eight hours later it
        // is 06:30 on 1 February. For the next row 10:00 is 09:00 UTC, then 17:00 on the same day.
        QTest::newRow("23:30") << QTime(23, 30) << "2030-02-01";
        QTest::newRow("10:00") << QTime(10, 0) << "2030-01-31";
    }

    void expiryDates()
    {
        QFETCH(QTime, picked);
        QFETCH(QString, sent);
        // Has to come before the dates are made and stays until the case ends. The expected dates
        // hold for this zone: nine hours ahead of UTC, 23:30 would be 14:30 UTC, then 22:30, and
        // the date would remain 31 January.
        LocalZone berlin("Europe/Berlin");
        QPointer<DeliveryWindowController> window;
        DeliverySettingsWindowController *sheet = sheetOf(m_fixture.file(QStringLiteral("/d ") + QLatin1String(QTest::currentDataTag())), window);
        QVERIFY(sheet);
        sheet->mLimit()->setChecked(false);
        QVERIFY(sheet->mExperyDatePicker()->isEnabled());
        sheet->mExperyDatePicker()->setDateTime(QDateTime(QDate(2030, 1, 31), picked));
        QVERIFY(m_fixture.submit(window));
        QCOMPARE(m_fixture.creates().first().formItem(QStringLiteral("expiration")), sent);
        QCOMPARE(window->mTextFieldPermission()->text(), sent);
        // The first ten characters are the date; the service may store a time after it.
        QCOMPARE(m_fixture.links(window->entry()).value(0).expiration.left(10), sent);

        // "Unlimit" sends "-1" again.
        m_fixture.service.clearRequests();
        // The accepted OK closed the first sheet, so the old pointer must not be used and a new
        // sheet is opened.
        sheet = Fixture::openSettings(window);
        QVERIFY(!sheet->mLimit()->isChecked());
        sheet->mLimit()->setChecked(true);
        QVERIFY(m_fixture.submit(window));
        QCOMPARE(m_fixture.creates().first().formItem(QStringLiteral("expiration")), QStringLiteral("-1"));
        QCOMPARE(window->mTextFieldPermission()->text(), localized(QStringLiteral("Unlimit")));
    }

    // Every check runs before anything is sent or shown.
    void refusedSettingsChangeNothing_data()
    {
        QTest::addColumn<QDateTime>("expiry");   // invalid: "Unlimit"
        QTest::addColumn<int>("noteLength");
        QTest::addColumn<QString>("alert");      // empty: sent
        // The extra day puts the date clearly beyond the limit, even with the time that passes
        // between building the rows and pressing OK.
        const QDateTime twentyYearsAndADay = QDateTime::currentDateTime().addYears(20).addDays(1);
        QTest::newRow("20 years and a day") << twentyYearsAndADay << 0 << "Link sharing is limited to 20 years";
        // The notes of 126 and 125 letters stand on either side of the limit: the longer is
        // refused, the shorter sent.
        QTest::newRow("note 126") << QDateTime() << 126
                                  << "Note of the link: You can enter up to 300 Chinese character";
        QTest::newRow("note 125") << QDateTime() << 125 << "";
        QTest::newRow("19 years, note 125") << QDateTime::currentDateTime().addYears(19) << 125 << "";
    }

    void refusedSettingsChangeNothing()
    {
        QFETCH(QDateTime, expiry);
        QFETCH(int, noteLength);
        QFETCH(QString, alert);
        QPointer<DeliveryWindowController> window;
        DeliverySettingsWindowController *sheet = sheetOf(m_fixture.folder(QStringLiteral("/Notes ") + QLatin1String(QTest::currentDataTag())), window);
        QVERIFY(sheet);
        // Changes the window would show once sent.
        sheet->mButtonPreview()->setChecked(false);
        sheet->mPopupButtonPasswordProtected()->setCurrentIndex(1);
        sheet->mPassword()->setText(QStringLiteral("abcdef"));
        // With the box checked the picker is left alone, so the note rows are judged by the note
        // and not by a date.
        sheet->mLimit()->setChecked(!expiry.isValid());
        if (expiry.isValid())
            sheet->mExperyDatePicker()->setDateTime(expiry);
        const QString note(noteLength, u'n');
        sheet->mLinksInfo()->setPlainText(note);
        if (!alert.isEmpty()) {
            expectRefusal(window, alert);
            return;
        }
        QVERIFY(m_fixture.submit(window));
        QCOMPARE(m_fixture.creates().first().formItem(QStringLiteral("description")), note);
        QCOMPARE(m_fixture.links(window->entry()).value(0).description, note);
    }

    // The link keeps its address; the sheet opens again on what was sent.
    void reopeningShowsTheNewSettings()
    {
        const Entry entry = m_fixture.folder(QStringLiteral("/Again"));
        QPointer<DeliveryWindowController> window;
        DeliverySettingsWindowController *sheet = sheetOf(entry, window);
        QVERIFY(sheet);
        // Kept to show that new settings change the existing link and do not replace it by one
        // with another address.
        const QString address = window->mTextFieldLinks()->text();
        sheet->mButtonUpload()->setChecked(false);
        sheet->mButtonPreview()->setChecked(false);
        sheet->mPopupButtonPasswordProtected()->setCurrentIndex(1);
        sheet->mPassword()->setText(QStringLiteral("abcdef"));
        sheet->mLimit()->setChecked(false);
        // Nine in the morning plus eight hours is 17:00, which is still 1 June after conversion to
        // UTC for local zones from UTC-6 eastwards.
        sheet->mExperyDatePicker()->setDateTime(QDateTime(QDate(2031, 6, 1), QTime(9, 0)));
        sheet->mLinksInfo()->setPlainText(QStringLiteral("for the auditors"));
        QVERIFY(m_fixture.submit(window));
        // With upload and preview unchecked, "r" for download is what remains of the mode.
        QCOMPARE(m_fixture.creates().first().formItem(QStringLiteral("mode")), QStringLiteral("r"));
        // This button closes the window and the QPointer turns null, so what the next window shows
        // is read anew and not left over from this one.
        window->mSendBt()->click();
        QTest::qWait(50);
        QVERIFY(!window);

        m_fixture.service.clearRequests();
        window = m_fixture.openLink(entry);
        QVERIFY(window);
        QVERIFY(m_fixture.creates().isEmpty());
        QCOMPARE(window->mTextFieldLinks()->text(), address);
        // The middle text joins three places with blanks; upload and preview are empty here, which
        // leaves a blank on either side of "Download".
        QCOMPARE(Fixture::shownFacts(window), (QStringList{localized("Yes"), " Download ", "2031-06-01"}));
        QCOMPARE(m_fixture.links(entry).size(), 1);
        sheet = Fixture::openSettings(window);
        QVERIFY(!sheet->mButtonUpload()->isChecked());
        QVERIFY(sheet->mButtonDownload()->isChecked());
        QVERIFY(!sheet->mButtonPreview()->isChecked());
        QCOMPARE(sheet->mPopupButtonPasswordProtected()->currentIndex(), 1);
        QCOMPARE(sheet->mPassword()->text(), QStringLiteral("abcdef"));
        QVERIFY(!sheet->mLimit()->isChecked());
        QCOMPARE(sheet->mLinksInfo()->toPlainText(), QStringLiteral("for the auditors"));
    }

    // A day picked in the calendar is taken with the picker's time, unless it lies in the past.
    void calendarDays()
    {
        DeliverySettingsWindowController sheet;
        // Two days ahead, so that the day before today is in the past for the sheet and differs
        // from the date already picked.
        const QDateTime start(QDate::currentDate().addDays(2), QTime(10, 0));
        sheet.mExperyDatePicker()->setDateTime(start);
        sheet.goShowOrHideCalender();
        QVERIFY(sheet.tagPopover());
        QCOMPARE(sheet.tagPopover()->date(), start.date());
        // A past day is dropped without a trace: the picker keeps its value.
        sheet.validateProposedDate(QDate::currentDate().addDays(-1));
        QCOMPARE(sheet.mExperyDatePicker()->dateTime(), start);
        sheet.validateProposedDate(start.date().addDays(5));
        // Five days later but still at 10:00, since the calendar supplies a day and no time.
        QCOMPARE(sheet.mExperyDatePicker()->dateTime(), start.addDays(5));
        // The division cuts off the part of a day. With OpenDate() at 15:00 today, 10:00 seven
        // days from now is 6 days and 19 hours away and counts as 6.
        QCOMPARE(sheet.mExpiredTextField()->text(),
                 DeliverySettingsWindowController::remainingDaysText(sheet.OpenDate().secsTo(start.addDays(5)) / 86400, true));
        sheet.popoverClose();
        QVERIFY(!sheet.tagPopover());
    }

    void remainingDays_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("hours");
        QTest::addColumn<QString>("shown");
        // 36 hours are a day and a half, shown as 1 in the singular; 60 hours are two and a half
        // days, shown as 2.
        QTest::newRow("36 h") << "2" << 36 << "1 day remaining";
        QTest::newRow("60 h") << "2" << 60 << "2 days remaining";
        QTest::newRow("36 h, Chinese") << "1" << 36 << "还剩余 1 天";
        // The system's language where none is set: English here.
        QTest::newRow("36 h, system language") << "0" << 36 << "1 day remaining";
    }

    void remainingDays()
    {
        QFETCH(QString, language);
        QFETCH(int, hours);
        QFETCH(QString, shown);
        // Set before the sheet is built, so that it holds from the start.
        QVERIFY(SessionTest::configure([&](NDConfigInfoModel &config) { config.setLang(language); }));
        DeliverySettingsWindowController sheet;
        // Counted from the sheet's own OpenDate() and not from the current time; otherwise the
        // moments spent in between would shift the difference.
        sheet.mExperyDatePicker()->setDateTime(sheet.OpenDate().addSecs(hours * 3600));
        sheet.goChangeExpireLimit();
        QCOMPARE(sheet.mExpiredTextField()->text(), shown);
    }
};

NIMBRA_TEST(tst_ShareLinkSettings)
#include "tst_ShareLinkSettings.moc"
