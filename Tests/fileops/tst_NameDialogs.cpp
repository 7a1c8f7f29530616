/*
 * Fills in the rename and new-name dialogs as a user would, clicks OK, and checks the alerts, the
 * requests recorded by a local service and what is left behind. The rename dialog talks to the
 * service itself, so its outcome is read from the move requests, the stored items and the reloads
 * counted by the opener. The new-name dialog hands an accepted text to the opener, which just
 * records it. init() makes a fresh folder and resets the opener before each test or data row, so
 * the counts compared belong to one run.
 */
#include "CreateFolderWindowController.h"
#include "FileOpsTestSupport.h"
#include "NDUtilText.h"
#include "RenameWindowController.h"
#include "TestRegistry.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

using namespace FileOpsTest;

namespace {

const QString Ent = QStringLiteral("ent");

// Expected texts pass through NDUtil::localized before they are compared, so the tables can hold
// the bare lookup keys.
QString key(const QString &text)
{
    return NDUtil::localized(text);
}

// Stands in for the main window: reloads on request, takes accepted names.
class Opener : public QObject, public CloseCreateFolderWindowControllerDelegate
{
    Q_OBJECT

public:
    // A count rather than a flag, so that a test can tell a single reload from a repeated one.
    int refreshes = 0;
    QStringList names;

    // Records the name and leaves the dialog alone, which is why names() still finds the new-name
    // dialog visible after an accepted name and closes it itself.
    void closeCreateFolderWindowController(const QString &name, CreateFolderWindowController *) override
    {
        names << name;
    }

public Q_SLOTS:
    void RefreshMetaListDelegate() { ++refreshes; }
};

} // namespace

// The rename and new-name dialogs: one table of names for both, then what
// only the rename does with the server (extension question, shares, jobs).
class tst_NameDialogs : public QObject
{
    Q_OBJECT

private:
    Fixture m_fixture;
    Opener m_opener;
    // Not reset between tests: init() runs before each data row too, so successive runs work in
    // /N1, /N2 and so on and do not meet each other's items.
    int m_round = 0;
    QString m_root;

    // Makes a new dialog for each call and gives it the entry and the opener before it comes to
    // the front. The result is a QPointer because the dialog is destroyed once it has finished;
    // tests wait for the pointer to turn null instead of touching a dead object.
    QPointer<RenameWindowController> openRename(const Entry &entry)
    {
        auto *dialog = KRWindowControl::open<RenameWindowController>(
            {.instance = KRWindowControl::Instance::New, .front = false});
        dialog->setRenameEntry(entry);
        dialog->setDelegate(&m_opener);
        KRWindowControl::front(dialog);
        return dialog;
    }

    // Replaces the whole content of the field. An empty text leaves the field cleared, since
    // keyClicks then types nothing; the "empty" row of names_data() relies on that.
    static void type(QLineEdit *field, const QString &text)
    {
        field->selectAll();
        field->del();
        // Characters beyond ASCII arrive as an input method commits them.
        bool ascii = true;
        for (QChar c : text)
            ascii = ascii && c.unicode() < 128;
        if (ascii) {
            QTest::keyClicks(field, text);
            return;
        }
        // sendEvent delivers the commit string before it returns, so the text is in the field by
        // the time the caller clicks OK.
        QInputMethodEvent composed;
        composed.setCommitString(text);
        QCoreApplication::sendEvent(field, &composed);
    }

    // A rename reaches the service as a move to a new path in the same folder, so these are the
    // renames sent during the test.
    QList<RecordedRequest> moves() const { return m_fixture.service.requests(QStringLiteral("/v2/fileops/move")); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepare()); }

    void init()
    {
        QVERIFY(m_fixture.signIn());
        m_root = QStringLiteral("/N%1").arg(++m_round);
        m_fixture.service.makeFolder(Bob, Ent, m_root);
        // The opener is a member that lives through the whole class, so counts and names of the
        // previous row would otherwise be added to this one's.
        m_opener.refreshes = 0;
        m_opener.names.clear();
    }

    void cleanup() { m_fixture.finishTest(); }

    void names_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("createType");
        QTest::addColumn<QString>("renameRefusal");   // key; "" sent
        QTest::addColumn<QString>("createRefusal");   // key; "" handed to the delegate
        // Read just where the rename dialog lets the name through; a row with a renameRefusal
        // never gets as far as the server.
        QTest::addColumn<bool>("serverRefuses");

        const QString empty = QStringLiteral("Filename cannot be empty");
        const QString dots = QStringLiteral("File/folder names cannot be. And.. named");
        const QString tooLong = QStringLiteral("Path should be less than 255 characters");
        // The dialogs use different keys for the same rule. After C++ escaping k1 holds one
        // backslash, while k2 and k3 hold two, so the strings cannot be merged without breaking
        // the lookup.
        const QString k1 = QStringLiteral("Filename cannot contain special characters: \\/:*?\"<>|");
        const QString k2 = QStringLiteral("folderName cannot contain special characters: \\\\/:*?\"<>|");
        const QString k3 = QStringLiteral("fileName cannot contain special characters: \\\\/:*?\"<>|");
        const int folder = CreateFolderWindowController::Folder;
        const int word = CreateFolderWindowController::WordDocument;

        // The new-name dialog's key for an empty name ends in a full stop and the rename dialog's
        // does not, hence the appended character.
        QTest::newRow("empty") << QString() << folder << empty << empty + u'.' << false;
        QTest::newRow("blanks") << QStringLiteral("    ") << folder << empty << empty + u'.' << false;
        QTest::newRow("dot") << QStringLiteral(".") << folder << dots << dots << false;
        // The blanks do not hide the two dots: the name is judged without them. Compare "blanks
        // around" below, where an acceptable name is nevertheless passed on with its blanks.
        QTest::newRow("dot dot, blanks") << QStringLiteral(" .. ") << word << dots << dots << false;
        QTest::newRow("colon, folder") << QStringLiteral("a:b") << folder << k1 << k2 << false;
        QTest::newRow("colon, document") << QStringLiteral("a:b") << word << k1 << k3 << false;
        // 254 is the longest name both dialogs accept; the next row, one unit longer, is refused
        // by both.
        QTest::newRow("254 units") << QString(254, u'a') << folder << QString() << QString() << false;
        QTest::newRow("255 units") << QString(255, u'a') << folder << tooLong << tooLong << false;
        // These are 254 UTF-16 units, so both dialogs accept them, but each character takes three
        // bytes in UTF-8. The name is 762 bytes long and the server refuses it.
        QTest::newRow("254 CJK") << QString(254, QChar(0x6587)) << folder << QString() << QString() << true;
        QTest::newRow("blanks around") << QStringLiteral(" x ") << word << QString() << QString() << false;
    }

    void names()
    {
        QFETCH(QString, typed);
        QFETCH(int, createType);
        QFETCH(QString, renameRefusal);
        QFETCH(QString, createRefusal);
        QFETCH(bool, serverRefuses);

        // Rename, a folder (no extension question).
        const QString path = m_root + QStringLiteral("/item");
        m_fixture.service.makeFolder(Bob, Ent, path);
        QPointer<RenameWindowController> rename = openRename(m_fixture.item(Ent, path));
        type(rename->mTextFieldName(), typed);
        rename->mOkBt()->click();
        if (!renameRefusal.isEmpty()) {
            // Polled, whereas the new-name dialog's refusal further down is compared directly
            // after the click.
            QTRY_COMPARE(m_fixture.alertTexts(), QStringList{key(renameRefusal)});
            QCOMPARE(moves().size(), 0);
            QVERIFY(rename && rename->isVisible());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(moves().size(), 1, 10000);
            // The name travels exactly as typed: " x " is sent with both blanks.
            QCOMPARE(moves().first().formItem(QStringLiteral("to_path")), m_root + u'/' + typed);
            if (serverRefuses) {
                QTRY_COMPARE_WITH_TIMEOUT(m_fixture.alerts.size(), 1, 10000);
                // This refusal comes from the server after the move was sent, and its own wording
                // has to reach the user.
                QVERIFY(m_fixture.alerts.first().informativeText.contains(QStringLiteral("255 bytes")));
                QVERIFY(rename && rename->isVisible());
                // After a server refusal the dialog stays open with the typed name intact, so the
                // user can shorten it, and the opener is not asked to reload.
                QCOMPARE(rename->mTextFieldName()->text(), typed);
                QCOMPARE(m_opener.refreshes, 0);
                rename->close();
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(m_opener.refreshes, 1, 10000);
                QVERIFY(m_fixture.exists(Ent, m_root + u'/' + typed));
                // Success closes and destroys the dialog. The check polls because the destruction
                // may need another turn of the event loop.
                QTRY_VERIFY(!rename);
                QCOMPARE(m_fixture.alerts.size(), 0);
            }
        }

        // New name.
        m_fixture.alerts.clear();
        // This dialog is one shared instance, unlike the rename dialog, so type, proposed name and
        // delegate are set again for each row.
        CreateFolderWindowController *create = CreateFolderWindowController::shareCreateWindowController();
        create->setCreateFileType(createType);
        create->setDefaultFileName(QStringLiteral("Proposed"));
        create->setDelegate(&m_opener);
        KRWindowControl::front(create);
        QCOMPARE(create->mTextFieldName()->text(), QStringLiteral("Proposed"));
        type(create->mTextFieldName(), typed);
        create->mOkBt()->click();
        if (!createRefusal.isEmpty()) {
            QCOMPARE(m_fixture.alertTexts(), QStringList{key(createRefusal)});
            QCOMPARE(m_opener.names, QStringList());
        } else {
            QCOMPARE(m_fixture.alerts.size(), 0);
            QCOMPARE(m_opener.names, QStringList{typed});
        }
        // The dialog stays open after a refusal and after an accepted name alike; closing it is
        // left to whoever took the name.
        QVERIFY(create->isVisible());
        create->close();
        // Asking again yields the same object with the proposed name back in the field, so the
        // text typed in the previous use does not linger.
        QCOMPARE(CreateFolderWindowController::shareCreateWindowController(), create);
        QCOMPARE(create->mTextFieldName()->text(), QStringLiteral("Proposed"));
    }

    void newNameLabels()
    {
        CreateFolderWindowController *create = CreateFolderWindowController::shareCreateWindowController();
        create->setCreateFileType(CreateFolderWindowController::Folder);
        create->setDefaultFileName(QStringLiteral("New folder"));
        KRWindowControl::front(create);
        QCOMPARE(create->windowTitle(), QStringLiteral("New folder"));
        QCOMPARE(create->mNewFolderTextFile()->text(), key(QStringLiteral("NFName")) + u':');
        // The type changes while the window is shown, and the label has to follow at once. The
        // folder label gets a colon appended to its text, the document label is the localized text
        // alone.
        create->setCreateFileType(CreateFolderWindowController::ExcelDocument);
        QCOMPARE(create->mNewFolderTextFile()->text(), key(QStringLiteral("文件名称")));
        create->close();
    }

    // The current name, blanks around it or not, closes without a request.
    void unchangedNameClosesUnsent()
    {
        const QString path = m_root + QStringLiteral("/same");
        m_fixture.service.makeFolder(Bob, Ent, path);
        QPointer<RenameWindowController> rename = openRename(m_fixture.item(Ent, path));
        QCOMPARE(rename->mTextFieldName()->text(), QStringLiteral("same"));
        QCOMPARE(rename->mRenameTextField()->text(), key(QStringLiteral("Rename the folder to:")));
        // The typed text differs from the current name by its blanks alone, so the dialog has to
        // ignore them when it compares the two.
        type(rename->mTextFieldName(), QStringLiteral("  same  "));
        rename->mOkBt()->click();
        QTRY_VERIFY(!rename);
        // Checked after the dialog is gone, so a zero here means that closing sent nothing, not
        // that the request was still to come.
        QCOMPARE(moves().size(), 0);
        QCOMPARE(m_fixture.alerts.size(), 0);
        QCOMPARE(m_opener.refreshes, 0);
    }

    void extensionQuestion_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("asks");
        // The index of the button pressed, 0 for OK and 1 for Cancel. Rows that ask nothing carry
        // 0 as well, because the test derives from this value alone whether a rename is sent.
        QTest::addColumn<int>("answer");
        QTest::newRow("docx to pdf, Cancel") << false << "report.docx" << "report.pdf" << true << 1;
        QTest::newRow("docx to pdf, OK") << false << "report.docx" << "report.pdf" << true << 0;
        // Dropping the extension counts as changing it.
        QTest::newRow("extension removed") << false << "report.docx" << "report" << true << 1;
        QTest::newRow("same extension") << false << "report.docx" << "summary.docx" << false << 0;
        // A dot in a folder's name does not start an extension, so going from a.b to a.c asks
        // nothing.
        QTest::newRow("folder a.b to a.c") << true << "a.b" << "a.c" << false << 0;
    }

    void extensionQuestion()
    {
        QFETCH(bool, folder);
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(bool, asks);
        QFETCH(int, answer);
        const QString path = m_root + u'/' + name;
        if (folder)
            m_fixture.service.makeFolder(Bob, Ent, path);
        else
            m_fixture.service.putFile(Bob, Ent, path, "words");
        // Has to be in place before the click, because the question is asked and answered while
        // the click is handled.
        AlertAnswer answering(m_fixture.alerts, answer);
        QPointer<RenameWindowController> rename = openRename(m_fixture.item(Ent, path));
        QCOMPARE(rename->mRenameTextField()->text(),
                 key(folder ? QStringLiteral("Rename the folder to:") : QStringLiteral("Rename the file to:")));
        type(rename->mTextFieldName(), typed);
        rename->mOkBt()->click();
        const QString question =
            key(QStringLiteral("The file will be unavailable if you change the extension name, sure to modify it?"));
        // Compared without polling: by the time click() returns, the question has been recorded.
        QCOMPARE(m_fixture.alertTexts(), asks ? QStringList{question} : QStringList());
        const bool sent = answer == 0;
        QTRY_COMPARE_WITH_TIMEOUT(int(moves().size()), sent ? 1 : 0, 10000);
        // Cancel closes the dialog just as a finished rename does; it does not return the user to
        // the field.
        QTRY_VERIFY(!rename);
        QCOMPARE(m_fixture.exists(Ent, m_root + u'/' + typed), sent);
    }

    // A shared item asks first; "OK" sends the rename again with
    // ignore_share, and a second 412 is a failure, not another question.
    void shareConflict_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("refusedAgain");
        QTest::newRow("OK") << 0 << false;
        QTest::newRow("Cancel") << 1 << false;
        QTest::newRow("OK, refused again") << 0 << true;
    }

    void shareConflict()
    {
        QFETCH(int, answer);
        QFETCH(bool, refusedAgain);
        const QString path = m_root + QStringLiteral("/shared");
        m_fixture.service.makeFolder(Bob, Ent, path);
        // The flag is set on the parent folder, not on the item being renamed, and the question is
        // still expected.
        QVERIFY(m_fixture.service.setItemFlags(Bob, Ent, m_root, {{"is_shared", true}}));
        // Two faults cover both the first move and the repeat with ignore_share. In the other rows
        // the local service answers by itself and lets the repeat through.
        if (refusedAgain)
            m_fixture.service.addFault(QStringLiteral("/v2/fileops/move"),
                                       {.status = 412,
                                        .body = R"({"type":"error","state":412,"code":"share conflict","message":"still shared"})",
                                        .times = 2});
        AlertAnswer answering(m_fixture.alerts, answer);
        QPointer<RenameWindowController> rename = openRename(m_fixture.item(Ent, path));
        type(rename->mTextFieldName(), QStringLiteral("renamed"));
        rename->mOkBt()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.alerts.isEmpty(), 10000);
        // Two buttons make it a question; the plain failure checked below has one.
        QCOMPARE(m_fixture.alerts.first().buttons.size(), 2);
        // Leaves time for the repeated move, and for an unwanted further one, before the requests
        // are counted.
        QTest::qWait(300);
        const QList<RecordedRequest> sent = moves();
        // OK gives the first move and its repeat, Cancel leaves the first move alone.
        QCOMPARE(sent.size(), answer == 0 ? 2 : 1);
        QCOMPARE(sent.first().formItem(QStringLiteral("ignore_share")), QStringLiteral("false"));
        if (answer == 0)
            QCOMPARE(sent.last().formItem(QStringLiteral("ignore_share")), QStringLiteral("true"));
        QCOMPARE(m_fixture.exists(Ent, m_root + QStringLiteral("/renamed")), answer == 0 && !refusedAgain);
        if (refusedAgain) {
            QCOMPARE(m_fixture.alerts.size(), 2);
            QCOMPARE(m_fixture.alerts.last().informativeText, QStringLiteral("still shared"));
            QCOMPARE(m_fixture.alerts.last().buttons.size(), 1);
        } else {
            QCOMPARE(m_fixture.alerts.size(), 1);
        }
        // The condition as a whole selects 1 or 0: just the row with OK and no second refusal
        // reloads the list.
        QCOMPARE(m_opener.refreshes, answer == 0 && !refusedAgain ? 1 : 0);
        // The dialog goes in all three rows, even after the second refusal, unlike in names(),
        // where a name refused by the server keeps it open.
        QTRY_VERIFY(!rename);
    }

    // A job that reports nothing to do yet (a total of 0) shows "0%" and
    // keeps its sheet until it reports the finish.
    void renameJobWithEmptyTotal()
    {
        // The five files made below exceed this threshold, so the service handles the rename as a
        // job that has to be polled.
        m_fixture.service.setJobThreshold(3);
        const QString path = m_root + QStringLiteral("/box");
        m_fixture.service.makeFolder(Bob, Ent, path);
        for (int i = 0; i < 5; ++i)
            m_fixture.service.putFile(Bob, Ent, path + QStringLiteral("/f%1").arg(i), QByteArray::number(i));
        // The first three polls get this canned answer with a total of 0; later ones are answered
        // by the service and lead to the finish.
        m_fixture.service.addFault(QStringLiteral("/v2/async/query"),
                                   {.body = R"({"state":200,"is_finish":false,"progress":0,"total":0})", .times = 3});
        ProgressRecorder progress;
        QPointer<RenameWindowController> rename = openRename(m_fixture.item(Ent, path));
        type(rename->mTextFieldName(), QStringLiteral("boxed"));
        rename->mOkBt()->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_opener.refreshes, 1, 10000);
        // Three records from the canned answers and at least one for the finish.
        QVERIFY(progress.records.size() >= 4);
        // The sheet ends itself when the two counts are equal.
        for (const auto &record : progress.records.mid(0, 3)) {
            QCOMPARE(record.model.progressText(), QStringLiteral("0%"));
            // Passing progress 0 and total 0 straight on would make the counts equal, and the
            // sheet would end before the job had.
            QVERIFY(record.model.current() < record.model.all());
        }
        QCOMPARE(progress.records.last().model.progressText(), QStringLiteral("100%"));
    }

    // A folder over the job threshold renames as a job: whole percentages
    // rising under the bar, "100%" last, then one reload.
    void renameJob()
    {
        QVERIFY(m_fixture.open());
        m_fixture.service.setJobThreshold(20);
        // Slows the job down, so that polls find it partly done and the test sees percentages
        // between start and finish.
        m_fixture.service.setJobStepPause(10);
        const QString path = m_root + QStringLiteral("/big");
        m_fixture.service.makeFolder(Bob, Ent, path);
        for (int i = 0; i < 30; ++i)
            m_fixture.service.putFile(Bob, Ent, path + QStringLiteral("/f%1").arg(i), QByteArray::number(i));
        ProgressRecorder progress;
        QPointer<RenameWindowController> rename = openRename(m_fixture.item(Ent, path));
        type(rename->mTextFieldName(), QStringLiteral("bigger"));
        rename->mOkBt()->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_opener.refreshes, 1, 15000);
        // f29 is the last of the thirty files, so its presence under the new name shows that the
        // job ran to its end.
        QVERIFY(m_fixture.exists(Ent, m_root + QStringLiteral("/bigger/f29")));
        QVERIFY(!m_fixture.exists(Ent, path));

        QStringList texts;
        for (const auto &record : progress.records) {
            texts << record.model.progressText();
            QCOMPARE(record.model.text(), key(QStringLiteral("The file is being renamed,please later...")));
        }
        QVERIFY2(texts.size() >= 3, qPrintable(texts.join(u' ')));
        QCOMPARE(texts.last(), QStringLiteral("100%"));
        const QRegularExpression whole(QStringLiteral("^\\d+%$"));
        // Starts below zero so that a first "0%" passes. Equal neighbours pass too, since two
        // polls may find the same percentage; a drop fails.
        int before = -1;
        for (const QString &text : texts) {
            QVERIFY2(whole.match(text).hasMatch(), qPrintable(text));
            // Cuts off the percent sign, turning "57%" into 57. The pattern above has already
            // ensured that digits alone remain.
            const int percent = text.chopped(1).toInt();
            QVERIFY(percent >= before);
            before = percent;
        }
        QVERIFY2(texts.first() != QLatin1String("100%"), qPrintable(texts.join(u' ')));
        // Gives a second reload the chance to arrive, so that the count of 1 means exactly one.
        QTest::qWait(200);
        QCOMPARE(m_opener.refreshes, 1);
        QCOMPARE(m_fixture.alerts.size(), 0);
        QTRY_VERIFY(!rename);
    }
};

// The moc output is included after this because the Q_OBJECT classes are defined in this source
// file, one of them in an unnamed namespace, and can be reached from nowhere else.
NIMBRA_TEST(tst_NameDialogs)
#include "tst_NameDialogs.moc"
