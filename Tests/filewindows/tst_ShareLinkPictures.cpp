/*
 * Brings one share-link window and its settings sheet through a series of states and saves a
 * picture of each. The fixture is built once, and only if pictures are wanted; init() skips the
 * case otherwise, while the final cleanup copes with both.
 */
#include "PictureFolder.h"
#include "ShareLinkTestSupport.h"
#include "TestRegistry.h"

using namespace ShareLinkTest;

// Pictures of the share-link window and its settings sheet to look at,
// saved only when NIMBRA_GRAB_DIR names a folder; otherwise every case is
// skipped.
class tst_ShareLinkPictures : public QObject
{
    Q_OBJECT

    PictureFolder m_pictures;
    // Stays null when no pictures are wanted, so such a run neither prepares a fixture nor signs
    // in.
    std::unique_ptr<Fixture> m_fixture;

    void save(QWidget *widget, const QString &name)
    {
        // A failed check returns from this helper alone: the case is marked as failed but goes on
        // to the next picture.
        QVERIFY2(m_pictures.save(widget, name, 150), qPrintable(m_pictures.filePath(name)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!m_pictures.isWanted())
            return;
        QVERIFY(m_pictures.make());
        m_fixture = std::make_unique<Fixture>();
        QVERIFY(m_fixture->prepare());
        QVERIFY(m_fixture->signIn());
    }

    void init()
    {
        // Without this skip shareLink() would dereference the null m_fixture.
        if (!m_pictures.isWanted())
            QSKIP(PictureFolder::SkipReason);
    }

    void cleanupTestCase()
    {
        if (!m_fixture)
            return;
        m_fixture->finish();
        m_fixture.reset();
    }

    void shareLink()
    {
        const Entry folder = m_fixture->folder(QStringLiteral("/Quarterly Reports"));
        QPointer<DeliveryWindowController> window = m_fixture->openLink(folder);
        QVERIFY(window);
        save(window, QStringLiteral("share-link"));
        window->mMailToLabel()->setText(QStringLiteral("a@x.com; b@y.org"));
        window->addEmailDescription();
        window->mEmailDescriptionTextView()->setPlainText(QStringLiteral("The figures for the second quarter."));
        save(window, QStringLiteral("share-link-message"));

        DeliverySettingsWindowController *sheet = Fixture::openSettings(window);
        QVERIFY(sheet);
        save(sheet, QStringLiteral("share-link-settings"));
        sheet->mPopupButtonPasswordProtected()->setCurrentIndex(1);
        // Six characters is the shortest password the sheet accepts; with five, OK would be
        // refused and submit() below would not go through.
        sheet->mPassword()->setText(QStringLiteral("abcdef"));
        sheet->mLimit()->setChecked(false);
        sheet->mExperyDatePicker()->setDateTime(QDateTime::currentDateTime().addDays(30));
        sheet->mLinksInfo()->setPlainText(QStringLiteral("For the auditors"));
        save(sheet, QStringLiteral("share-link-settings-changed"));
        sheet->goShowOrHideCalender();
        QVERIFY(sheet->tagPopover());
        save(sheet->tagPopover(), QStringLiteral("share-link-calendar"));
        sheet->popoverClose();
        QVERIFY(m_fixture->submit(window));
        save(window, QStringLiteral("share-link-changed"));
        window->close();
    }
};

NIMBRA_TEST(tst_ShareLinkPictures)
#include "tst_ShareLinkPictures.moc"
