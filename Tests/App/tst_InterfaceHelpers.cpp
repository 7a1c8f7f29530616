/*
 * Checks the interface helpers by their visible results: icon names, packed versions, path titles,
 * the waiting overlay, styled text, alerts and file choosing. The table-driven tests take their
 * rows from a _data function, fill an Entry or a stored setting and compare one helper's answer
 * with the row. The widget tests build real windows and let the event loop run, because painting,
 * spinning and delayed alerts happen there. Configuration, style values and the shared presenters
 * outlive a single test, so cleanup(), the recorder and the chooser test put them back.
 */
#include "AlertPresenter.h"
#include "AppDelegate.h"
#include "Entry.h"
#include "FileChooserPresenter.h"
#include "NDConfig.h"
#include "NDStyleModel.h"
#include "NDUtilInterface.h"
#include "NDUtilJsonGui.h"
#include "SpinningIndicator.h"
#include "TestRegistry.h"

#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

namespace {

// Records every alert instead of showing it, and removes itself at the end.
class AlertRecorder
{
public:
    AlertRecorder()
    {
        // The lambda holds this, so it must not stay in the shared presenter longer than the
        // recorder lives; the destructor takes it out. Returning 0 lets the code that raised the
        // alert go on at once instead of waiting for a user.
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            alerts.append(request);
            return 0;
        });
    }
    ~AlertRecorder() { AlertPresenter::shared().setPresenter({}); }
    QList<AlertRequest> alerts;
};

// Counts how often it is painted.
class PaintCounter : public QWidget
{
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    // Draws nothing, so the count depends only on how many paint events Qt delivers.
    void paintEvent(QPaintEvent *) override { ++paints; }
};

} // namespace

class tst_InterfaceHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each data row, also a failed one. A language or company name stored
    // by one row of spaceTitles() therefore cannot change the titles expected by the next row or
    // by another test.
    void cleanup()
    {
        QFile::remove(NDConfig::configFilePath());
        for (const char *name : {"custom_company_space_zh_name", "custom_company_space_en_name"})
            NDStyleModel::shareStyleModel().setValueForName(QString::fromLatin1(name), QString());
    }

    // The icon comes from the whole entry, the preview answer from the extension alone, so the two
    // can differ. Icons ignore case, as DOCX and Pdf show, but the preview check does not: PDF
    // passes and Pdf fails. In the same way x.tga has no icon of its own and can still be
    // previewed.
    void fileIcons_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QVariant>("dirType");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("previewable");

        // A default QVariant is invalid and stands for an entry without a folder type.
        const QVariant none;
        QTest::newRow("upper-case word") << "/a/report.DOCX" << false << none << "word_50.png" << "DOCX" << true;
        QTest::newRow("mixed case") << "/a/x.Pdf" << false << none << "pdf_50.png" << "Pdf" << false;
        QTest::newRow("upper case") << "/a/x.PDF" << false << none << "pdf_50.png" << "PDF" << true;
        QTest::newRow("previewed, no icon") << "/a/x.tga" << false << none << "other_50.png" << "tga" << true;
        QTest::newRow("misspelt key") << "/a/x.numbers" << false << none << "other_50.png" << "numbers" << false;
        QTest::newRow("no extension") << "/a/README" << false << none << "other_50.png" << "" << false;
        // A number as the last part sends the icon lookup one part back: part.ASM.12 is judged by
        // ASM and gets the 3d icon, while notes.12 has no such part and gets the general one. The
        // preview check sees just 12 in both rows.
        QTest::newRow("numbered 3d part") << "/a/part.ASM.12" << false << none << "3d_50.png" << "12" << false;
        QTest::newRow("numbered, no 3d part") << "/a/notes.12" << false << none << "other_50.png" << "12" << false;
        QTest::newRow("psd listed twice") << "/a/x.psd" << false << none << "pic_50.png" << "psd" << true;
        QTest::newRow("dat listed twice") << "/a/x.dat" << false << none << "video_50.png" << "dat" << false;
        QTest::newRow("cdr") << "/a/x.cdr" << false << none << "svg_50.png" << "cdr" << true;
        // For folders the type picks the icon, and it may come as a number or as text: 1 gives
        // team, the text 4 gives cloud and 6 gives share.
        QTest::newRow("team folder") << "/team" << true << QVariant(1) << "文件夹team.png" << "" << false;
        QTest::newRow("cloud folder as text") << "/c" << true << QVariant("4") << "文件夹cloud.png" << "" << false;
        QTest::newRow("shared folder") << "/s" << true << QVariant(6) << "文件夹share.png" << "" << false;
        // Being a folder outranks the ending, so p.doc gets the folder icon. The preview check
        // knows nothing of folders and accepts doc here too.
        QTest::newRow("plain folder") << "/p.doc" << true << none << "文件夹.png" << "doc" << true;
    }

    void fileIcons()
    {
        QFETCH(QString, path);
        QFETCH(bool, isDir);
        QFETCH(QVariant, dirType);
        QFETCH(QString, icon);
        QFETCH(QString, extension);
        QFETCH(bool, previewable);

        Entry entry;
        entry.path = path;
        entry.isDir = NDScalar::boolean(isDir);
        entry.dir_type = NDScalar::fromVariant(dirType);
        QCOMPARE(NDUtil::getImageName(entry), icon);
        QCOMPARE(NDUtil::isSuitPreview(extension), previewable);
    }

    // The first four parts take one byte each, the first part highest, so packed versions compare
    // as plain unsigned numbers: 2.1 gives 0x02010000, which is above 0x01020304 for 1.2.3.4.
    // Parts left out count as 0 and a fifth part is dropped.
    void versionToInteger_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<uint>("value");
        QTest::newRow("four parts") << "1.2.3.4" << 0x01020304u;
        QTest::newRow("five parts") << "1.2.3.4.5" << 0x01020304u;
        QTest::newRow("two parts") << "2.1" << 0x02010000u;
        QTest::newRow("one part") << "3" << 0x03000000u;
        QTest::newRow("empty") << "" << 0u;
        // 300 is 0x12c and does not fit in one byte. It is held at 0xff, since its upper bits
        // would otherwise run into the byte of the first part.
        QTest::newRow("part above a byte") << "1.300.0.0" << 0x01ff0000u;
        // A part that is not a number counts as 0 but keeps its place, so the 2 and 3 after it
        // stay in the two lowest bytes.
        QTest::newRow("part not a number") << "1.x.2.3" << 0x01000203u;
    }

    void versionToInteger()
    {
        QFETCH(QString, version);
        QFETCH(uint, value);
        QCOMPARE(AppDelegate::versionToInteger(version), value);
    }

    // The title of the space is put before the path, so share_in with /Docs becomes Received
    // Share/Docs. The root path adds nothing, which leaves the bare title for the company root.
    void crumbs_data()
    {
        QTest::addColumn<QString>("pathType");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("crumbs");
        QTest::newRow("received share") << "share_in" << "/Docs" << "Received Share/Docs";
        QTest::newRow("company root") << "ent" << "/" << "Company space";
        QTest::newRow("private") << "self" << "/a" << "Private File/a";
        // The path of a search is already the text to show and comes back unchanged.
        QTest::newRow("search") << "mail" << "Search in mail" << "Search in mail";
        // A type without a title leaves the path as it is, leading slash included.
        QTest::newRow("no space type") << "team" << "/Docs" << "/Docs";
    }

    void crumbs()
    {
        QFETCH(QString, pathType);
        QFETCH(QString, path);
        QFETCH(QString, crumbs);
        Entry entry;
        entry.path_type = pathType;
        entry.path = path;
        QCOMPARE(NDUtil::crumbsPathWithEntry(entry), crumbs);
    }

    // The language picks the table of titles, and a company name stored for that language replaces
    // the title of ent. For a type without a title the answer stays empty, even when a company
    // name is set.
    void spaceTitles_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("companyName");   // "zh|en", empty: none
        QTest::addColumn<QString>("pathType");
        QTest::addColumn<QString>("title");
        QTest::newRow("chinese table") << "1" << "" << "share_in" << "收到的共享";
        QTest::newRow("chinese company name") << "1" << "研发|R&D" << "ent" << "研发";
        QTest::newRow("english company name") << "2" << "研发|R&D" << "ent" << "R&D";
        QTest::newRow("no company name") << "2" << "" << "ent" << "Company space";
        // QCOMPARE treats a null and an empty QString as equal, so this row asks for no text and
        // does not care which of the two comes back.
        QTest::newRow("no space") << "1" << "研发|R&D" << "team" << QString();
    }

    void spaceTitles()
    {
        QFETCH(QString, lang);
        QFETCH(QString, companyName);
        QFETCH(QString, pathType);
        QFETCH(QString, title);
        // Saving writes a whole model, so the test starts from the stored one and changes the
        // language alone.
        std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
        QVERIFY(config);
        config->setLang(lang);
        QVERIFY(NDConfig::saveConfigInfo(*config));
        // section() cuts at the bar, so 研发|R&D gives 研发 as part 0 and R&D as part 1. Rows without
        // a name set nothing and rely on cleanup() having emptied both values after the row
        // before.
        if (!companyName.isEmpty()) {
            NDStyleModel &style = NDStyleModel::shareStyleModel();
            style.setValueForName(QStringLiteral("custom_company_space_zh_name"), companyName.section(u'|', 0, 0));
            style.setValueForName(QStringLiteral("custom_company_space_en_name"), companyName.section(u'|', 1, 1));
        }
        QCOMPARE(NDUtil::pathWithPathType(pathType), title);
    }

    // Takes one window through two waits. The first checks place, motion and blocked clicks, the
    // second that the overlay comes and goes without repainting what lies below it.
    void busyOverlay()
    {
        QMainWindow window;
        auto *content = new QWidget;
        auto *button = new QPushButton(QStringLiteral("Go"), content);
        window.setCentralWidget(content);
        window.resize(300, 200);
        window.show();

        NDUtil::cancelHodingTheWindow(&window);   // none there: nothing happens
        QVERIFY(!NDUtil::hasHodingView(&window));

        NDUtil::addHodingTheWindow(&window);
        QVERIFY(NDUtil::hasHodingView(&window));
        auto *overlay = content->findChild<QWidget *>(QStringLiteral("hodingView"));
        auto *indicator = content->findChild<QWidget *>(QStringLiteral("progressIndicator"));
        QVERIFY(indicator && indicator->isVisible());
        QCOMPARE(indicator->geometry().center(), content->rect().center());
        // It spins while the window waits.
        auto *spinner = dynamic_cast<SpinningIndicator *>(indicator);
        QVERIFY(spinner);
        const int step = spinner->step();
        // Compared with an earlier step and not with a fixed number, as the pace depends on the
        // machine. QTRY_VERIFY keeps the event loop running so that the spinner can advance.
        QTRY_VERIFY(spinner->step() != step);
        // Each step shows its own picture, kept ones included.
        const QImage shown = spinner->grab().toImage();
        QTRY_VERIFY(spinner->grab().toImage() != shown);
        QCOMPARE(overlay->geometry(), content->rect());
        // The overlay has to follow a resize by itself. If it kept its old size, the area gained
        // by the window would take clicks during the wait.
        window.resize(500, 400);
        QCOMPARE(overlay->geometry(), content->rect());

        int clicks = 0;
        connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
        // The click goes to the window, and Qt looks up the widget under that point as it does for
        // a real mouse. Sent to the button directly, it would pass by the overlay and prove
        // nothing. mapTo() turns the button's centre into window coordinates.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, button->mapTo(&window, button->rect().center()));
        QCOMPARE(clicks, 0);

        NDUtil::cancelHodingTheWindow(&window);
        QVERIFY(!NDUtil::hasHodingView(&window));
        // The same click now lands, which shows that the 0 before came from the overlay and not
        // from a wrong position.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, button->mapTo(&window, button->rect().center()));
        QCOMPARE(clicks, 1);

        // The overlay's coming and going paint nothing below it, and what
        // changes below while the window waits is painted, seen through it.
        auto *below = new PaintCounter(content);
        below->setGeometry(0, 0, 40, 40);   // clear of the indicator in the middle
        below->show();
        QTRY_VERIFY(below->paints > 0);
        // Lets paints that still follow from showing the widget arrive before the count is taken
        // as the starting point.
        QTest::qWait(20);
        const int painted = below->paints;
        NDUtil::addHodingTheWindow(&window);
        // A repaint caused by the overlay would come through the event loop, so a comparison
        // without this wait would prove nothing.
        QTest::qWait(50);
        QCOMPARE(below->paints, painted);
        below->update();
        QTRY_COMPARE(below->paints, painted + 1);
        NDUtil::cancelHodingTheWindow(&window);
        QTest::qWait(50);
        // QTRY_COMPARE stops at its first match. This later look also catches a paint that came
        // after it or was caused by removing the overlay.
        QCOMPARE(below->paints, painted + 1);
        QVERIFY(!content->findChild<QWidget *>(QStringLiteral("progressIndicator")));
    }

    void styling()
    {
        QPushButton button;
        // Without a colour the helper falls back to white text.
        NDUtil::setButtonColor(&button, std::nullopt, 0, 1);
        QCOMPARE(button.palette().color(QPalette::ButtonText), QColor(Qt::white));
        QCOMPARE(button.font().pointSize(), 12);

        // The six hex digits are read in pairs as red, green and blue: 5e, b5 and d9. A leading 0x
        // changes nothing, and text that is no colour gives black.
        QCOMPARE(NDUtil::setRGBColor(QStringLiteral("5eb5d9")), QColor(0x5e, 0xb5, 0xd9));
        QCOMPARE(NDUtil::setRGBColor(QStringLiteral("0x5eb5d9")), QColor(0x5e, 0xb5, 0xd9));
        QCOMPARE(NDUtil::setRGBColor(QStringLiteral("no colour")), QColor(Qt::black));

        QLabel label;
        // Tags must be removed before entities are decoded. In the other order the escaped i tags
        // would turn into real ones and vanish, but they have to stay readable in the result.
        NDUtil::setTextField(&label, QStringLiteral("<b>Quota</b> full &amp; &lt;i&gt;locked&lt;/i&gt;"));
        QCOMPARE(label.text(), QStringLiteral("Quota full & <i>locked</i>"));
        // The text now holds literal tags, which a label left on automatic format could take for
        // rich text and hide.
        QCOMPARE(label.textFormat(), Qt::PlainText);
    }

    void colourAndTextSize()
    {
        QCOMPARE(NDUtil::getColor(QStringLiteral("#5eb5d9")), QColor(0x5e, 0xb5, 0xd9));

        const QFont font;
        // The width asked for comes back as it is, even for one short word, so the height alone
        // tells how many lines a text needs. Two hundred words cannot fit into three lines of this
        // width.
        const QSizeF one = NDUtil::sizeOfString(QStringLiteral("word"), font, 211);
        const QSizeF many = NDUtil::sizeOfString(QStringLiteral("word ").repeated(200), font, 211);
        QCOMPARE(one.width(), 211.0);
        QVERIFY(one.height() > 0);
        QVERIFY(many.height() > one.height() * 3);
    }

    void alertForWindowComesAfterTheCaller()
    {
        AlertRecorder recorder;
        QWidget kept;
        auto *gone = new QWidget;
        NDUtil::showAlertNoReturn(QStringLiteral("Saved"), &kept);
        NDUtil::showAlertNoReturn(QStringLiteral("Lost"), gone);
        // Nothing is shown inside the call itself. The alerts wait for the event loop, which
        // leaves room for a window to be deleted before its alert comes up.
        QVERIFY(recorder.alerts.isEmpty());
        // Deleted with its alert still waiting, so that alert has to be dropped and Saved is the
        // one that arrives.
        delete gone;
        QTRY_COMPARE(recorder.alerts.size(), 1);
        QCOMPARE(recorder.alerts.first().informativeText, QStringLiteral("Saved"));
        QCOMPARE(recorder.alerts.first().messageText, QStringLiteral("Alert"));
    }

    // An owner asks one question at a time: a request made while its
    // chooser is open answers nothing, and the next one is asked again.
    void oneChooserAtATime()
    {
        FileChooserPresenter &chooser = FileChooserPresenter::shared();
        // The flag belongs to the owner, who passes the same one with each request. It has to be
        // false again after the call, or the owner could never ask again.
        bool choosing = false;
        // Filled beforehand, so an empty list later proves that the nested call returned one.
        QStringList nested = {QStringLiteral("unset")};
        int asked = 0;
        chooser.setPresenter([&](const FileChooserRequest &) {
            ++asked;
            // Asks again from inside the first question only. Without the guard the nested call
            // would come back here, raise asked to 2 and return a folder, but it would not go on
            // nesting.
            if (asked == 1)
                nested = chooser.chooseOnce(choosing, {FileChooserRequest::OneFolder, QString(), nullptr, QString()});
            return QStringList{QStringLiteral("/picked")};
        });
        const FileChooserRequest request{FileChooserRequest::OneFolder, QString(), nullptr, QString()};
        QCOMPARE(chooser.chooseOnce(choosing, request), QStringList{QStringLiteral("/picked")});
        QCOMPARE(asked, 1);
        QVERIFY(nested.isEmpty());
        QVERIFY(!choosing);
        QCOMPARE(chooser.chooseOnce(choosing, request), QStringList{QStringLiteral("/picked")});
        QCOMPARE(asked, 2);
        // The presenter refers to locals of this function and sits in a shared object, so it has
        // to be taken out before they end.
        chooser.setPresenter({});
    }
};

NIMBRA_TEST(tst_InterfaceHelpers)
#include "tst_InterfaceHelpers.moc"
