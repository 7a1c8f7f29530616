/*
 * Saves pictures of the file properties, folder properties and version windows, filled from a
 * local service. One fixture, signed in and opened once, serves both cases, so windows of an
 * earlier case may still be open in a later one. When no pictures are wanted the fixture is never
 * made, and init skips each case before it could use it.
 */
#include "ItemWindowsTestSupport.h"
#include "PictureFolder.h"
#include "TestRegistry.h"

#include "DirectoryPropertyWindowController.h"
#include "FileHistoryWindowController.h"
#include "FilePropertyWindowController.h"

using namespace ItemWindowsTest;

// Pictures of the properties and version windows to look at, saved only
// when NIMBRA_GRAB_DIR names a folder; otherwise every case is skipped.
class tst_ItemWindowPictures : public QObject
{
    Q_OBJECT

    PictureFolder m_pictures;
    // Stays null when no pictures are wanted; cleanupTestCase relies on that to know whether there
    // is anything to finish.
    std::unique_ptr<Fixture> m_fixture;

    // A failed check returns from save alone. The case is marked as failed but goes on to its next
    // picture.
    void save(QWidget *widget, const QString &name)
    {
        QVERIFY2(m_pictures.save(widget, name, 150), qPrintable(m_pictures.filePath(name)));
    }

    template <typename T>
    T *lastOpen()
    {
        // The lookup name comes from the meta-object, so T must be a QObject class with its own
        // Q_OBJECT macro. Without it the name would be that of the base class.
        const QList<QPointer<QWidget>> all = KRWindowControl::windowsOfClass(QString::fromLatin1(T::staticMetaObject.className()));
        return all.isEmpty() ? nullptr : qobject_cast<T *>(all.last());
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!m_pictures.isWanted())
            return;
        QVERIFY(m_pictures.make());
        m_fixture = std::make_unique<Fixture>();
        QVERIFY(m_fixture->prepareItems());
        QVERIFY(m_fixture->signIn());
        QVERIFY(m_fixture->open());
        // The user information arrives after the window has opened, so the pictures wait for it.
        QTRY_VERIFY(m_fixture->window->userInfo());
        LocalServiceHarness &service = m_fixture->service;
        // Three contents stored under one path give the versions window three entries to show.
        for (const char *content : {"draft", "second draft", "final text"})
            service.putFile(Bob, Ent, QStringLiteral("/Projects/report.docx"), content);
        service.putFile(Bob, Ent, QStringLiteral("/Projects/plan.txt"), "plan");
        service.makeFolder(Bob, Ent, QStringLiteral("/Projects/Archive"));
        service.setItemFlags(Bob, Ent, QStringLiteral("/Projects/report.docx"),
                             {{QStringLiteral("desc"), QStringLiteral("Figures for the second quarter")}});
        service.setItemFlags(Bob, Ent, QStringLiteral("/Projects"),
                             {{QStringLiteral("is_team"), true},
                              {QStringLiteral("desc"), QStringLiteral("Plans &amp; reports of the <b>team</b>")}});
    }

    void init()
    {
        if (!m_pictures.isWanted())
            QSKIP(PictureFolder::SkipReason);
    }

    void cleanupTestCase()
    {
        if (!m_fixture)
            return;
        m_fixture->finishItems();
        m_fixture.reset();
    }

    void properties()
    {
        m_fixture->window->showPropertyList(m_fixture->item(QStringLiteral("/Projects/report.docx")));
        auto *file = lastOpen<FilePropertyWindowController>();
        QVERIFY(file);
        // A picture taken before the answer would lack the fields that come with it.
        QTRY_VERIFY(!file->isAsking());
        save(file, QStringLiteral("file-properties"));
        m_fixture->window->showPropertyList(m_fixture->item(QStringLiteral("/Projects")));
        auto *folder = lastOpen<DirectoryPropertyWindowController>();
        QVERIFY(folder);
        QTRY_VERIFY(!folder->isAsking());
        save(folder, QStringLiteral("folder-properties"));
    }

    void versions()
    {
        FileHistoryWindowController *history = m_fixture->openHistory(m_fixture->item(QStringLiteral("/Projects/report.docx")));
        QVERIFY(history);
        save(history, QStringLiteral("versions"));
        Entry readOnly = m_fixture->item(QStringLiteral("/Projects/report.docx"));
        // Narrows the mode on a local copy of the entry. The file on the service keeps its own, so
        // the two pictures differ by this value alone.
        readOnly.accessMode = NDScalar(0x1);
        FileHistoryWindowController *limited = m_fixture->openHistory(readOnly);
        QVERIFY(limited);
        save(limited, QStringLiteral("versions-no-download"));
    }
};

NIMBRA_TEST(tst_ItemWindowPictures)

#include "tst_ItemWindowPictures.moc"
