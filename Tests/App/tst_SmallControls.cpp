/*
 * Renders a handful of small custom widgets into images, reads back single pixels, and compares
 * them with the state the widgets report. Tests with a matching _data slot run once per row, and
 * the row carries the expected values. Pointer enter and leave are sent as made-up events, so no
 * real mouse is needed. The last test leaves drawing aside and follows a drag from its view
 * through the static drop functions to a recording delegate. Each test builds its own widgets, so
 * none relies on another having run.
 */
#include "TestRegistry.h"
#include "tst_CellsSupport.h"
#include "controls/DragDropView.h"
#include "controls/EllipseSearchView.h"
#include "controls/HyperLinkButton.h"
#include "controls/MFSCustomProgressIndicator.h"
#include "controls/NDHoverButton.h"
#include "controls/SpaceButton.h"

#include <QLabel>
#include <QMimeData>
#include <QTest>

namespace {

// A plain ground of one colour for controls that draw only part of themselves.
class Ground : public QWidget
{
public:
    explicit Ground(const QColor &colour, const QSize &size = QSize(200, 60))
    {
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, colour);
        setPalette(palette);
        resize(size);
    }
};

// Keeps the folders in order of arrival, so a test can check both what was told and how often. The
// view is given its address, so it has to outlive the view.
class FolderRecorder : public DragDropViewDelegate
{
public:
    void getDraggingDownloadPath(const QString &folder) override { folders.append(folder); }
    QStringList folders;
};


} // namespace

class tst_SmallControls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void capacityBar_data()
    {
        QTest::addColumn<double>("before");      // negative: not set
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("kept");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<int>("filledEnd");      // last filled column of a 200-wide bar

        const QColor blue(65, 149, 238);
        const QColor red(255, 0, 0);
        // Worked from a width of 200: 0.899 gives 179.8 pixels, so column 178 is the last one
        // wholly filled. 0.9 gives 180, so the fill ends at column 179 and is already red.
        QTest::newRow("89.9 %") << -1.0 << 0.899 << 0.899 << blue << 178;
        QTest::newRow("90 %") << -1.0 << 0.9 << 0.9 << red << 179;
        QTest::newRow("150 %") << -1.0 << 1.5 << 1.0 << red << 199;
        // A negative value is dropped, not clamped to 0: 0.5 stays, so 100 pixels are filled and
        // column 99 is the last.
        QTest::newRow("-10 % after 50 %") << 0.5 << -0.1 << 0.5 << blue << 99;
    }

    void capacityBar()
    {
        QFETCH(double, before);
        QFETCH(double, progress);
        QFETCH(double, kept);
        QFETCH(QColor, fill);
        QFETCH(int, filledEnd);

        MFSCustomProgressIndicator bar;
        bar.resize(200, 20);
        if (before >= 0)
            bar.setProgress(before);
        bar.setProgress(progress);
        QCOMPARE(bar.progress(), kept);
        QCOMPARE(bar.indicatorProgress(), kept * 200);

        const QImage picture = bar.grab().toImage();
        const QColor track(211, 211, 211);
        for (int y : {5, 10, 14}) {
            QCOMPARE(picture.pixelColor(0, y), fill);
            QCOMPARE(picture.pixelColor(filledEnd, y), fill);
            // The probe steps two columns past the fill to skip one that may blend fill and track:
            // 178 + 2 = 180 in the first row. A full bar has no track left to probe, and column
            // 201 would lie outside the picture.
            if (filledEnd < 199)
                QCOMPARE(picture.pixelColor(filledEnd + 2, y), track);
        }
        saveGrab(&bar, QStringLiteral("capacity-") + QString::number(progress));
    }

    void linkUnderline_data()
    {
        QTest::addColumn<QString>("given");     // empty: the pointer enters
        QTest::addColumn<QString>("underlined");
        QTest::newRow("pointer over") << "" << "Home";
        QTest::newRow("longer title given") << "Home and more" << "Home";
        QTest::newRow("shorter title given") << "Ho" << "Ho";
    }

    void linkUnderline()
    {
        QFETCH(QString, given);
        QFETCH(QString, underlined);

        HyperLinkButton link;
        link.setText(QStringLiteral("Home"));
        link.resize(160, 30);
        link.show();
        QVERIFY(QTest::qWaitForWindowExposed(&link));
        if (given.isEmpty()) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), link.mapToGlobal(QPointF(5, 5)));
            QApplication::sendEvent(&link, &enter);
        }
        else {
            link.setTitleWithUnderLine(given, true);
        }

        // The underline stops at the end of the shown title: "Home and more" has 13 characters but
        // only the 4 of "Home" count, while "Ho" gives 2.
        QCOMPARE(link.underlinedLength(), underlined.size());
        const QFontMetrics metrics(link.font());
        // The title is centred and the underline starts where the title starts, even for the
        // shorter text. If "Home" measured 40, left would be 60 and a full underline would end at
        // column 99.
        const int left = (160 - metrics.horizontalAdvance(QStringLiteral("Home"))) / 2;
        const int right = left + metrics.horizontalAdvance(underlined) - 1;
        const QRect line = link.underlineRect();
        QVERIFY(!line.isEmpty());
        const QImage picture = link.grab().toImage();
        saveGrab(&link, QStringLiteral("link-") + QString::number(underlined.size()));
        // Taken while the underline shows, because the same row is scanned again after the pointer
        // has left.
        const int row = line.bottom();
        const QColor ground(226, 226, 226);
        int first = -1, last = -1;
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixelColor(x, row) != ground) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        QCOMPARE(first, left);
        QCOMPARE(last, right);

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&link, &leave);
        QCOMPARE(link.underlinedLength(), 0);
        const QImage after = link.grab().toImage();
        for (int x = 0; x < after.width(); ++x)
            QCOMPARE(after.pixelColor(x, row), ground);
    }

    void hoverButton_data()
    {
        QTest::addColumn<bool>("withImage");
        QTest::newRow("no content image") << false;
        QTest::newRow("content image") << true;
    }

    void hoverButton()
    {
        QFETCH(bool, withImage);
        Ground ground(Qt::red);
        auto *button = new NDHoverButton(&ground);
        button->setText(QStringLiteral("Go"));
        button->setGeometry(20, 10, 80, 30);
        if (withImage) {
            QPixmap image(8, 8);
            // The image is 8 by 8 and the button 80 by 30, so it has to be stretched over the
            // entire button for each pixel to be green.
            image.fill(Qt::green);
            button->setContentImage(image);
        }
        QList<NDHoverButton *> entered, left;
        button->setMouseIn([&](NDHoverButton *b) { entered.append(b); });
        button->setMouseOut([&](NDHoverButton *b) { left.append(b); });
        ground.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ground));

        const QImage picture = ground.grab().toImage();
        // Without an image the button paints nothing, not even its text, so the red ground shows
        // through. With one, the image covers everything.
        const QColor inside = withImage ? QColor(Qt::green) : QColor(Qt::red);
        for (int y = 10; y < 40; ++y) {
            for (int x = 20; x < 100; ++x) {
                if (picture.pixelColor(x, y) != inside)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 drawn").arg(x).arg(y)));
            }
        }

        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(button, &enter);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        QCOMPARE(entered, QList<NDHoverButton *>{button});
        QCOMPARE(left, QList<NDHoverButton *>{button});
    }

    // The field covers its parent entirely, so blue left in the corners shows that it rounds
    // itself off there.
    void searchFieldGround()
    {
        Ground ground(Qt::blue, QSize(200, 32));
        auto *field = new EllipseSearchView(&ground);
        field->setGeometry(ground.rect());
        const QImage picture = ground.grab().toImage();
        QCOMPARE(picture.pixelColor(100, 16), QColor(Qt::white));
        QCOMPARE(picture.pixelColor(1, 16), QColor(Qt::white));     // the rounding is vertical
        QCOMPARE(picture.pixelColor(0, 0), QColor(Qt::blue));
        QCOMPARE(picture.pixelColor(199, 31), QColor(Qt::blue));
    }

    void spaceButtonKeepsWhatIsNotGiven()
    {
        SpaceButton button;
        button.resize(140, 50);
        QPixmap image(20, 20);
        image.fill(Qt::darkCyan);
        button.setImage(image, QStringLiteral("Private File"), QColor(Qt::darkRed));
        // This call gives only a title. The std::nullopt for picture and colour must leave those
        // of the first call in place.
        button.setImage(std::nullopt, QStringLiteral("Company space"), std::nullopt);
        QCOMPARE(button.mTextField()->text(), QStringLiteral("Company space"));
        QCOMPARE(button.mImageView()->pixmap().toImage().pixelColor(3, 3), QColor(Qt::darkCyan));
        QCOMPARE(button.mTextField()->palette().color(QPalette::WindowText), QColor(Qt::darkRed));
        QCOMPARE(button.mImageView()->geometry(), QRect(0, 9, 20, 20));
        // The picture takes columns 0 to 19 and the text 25 to 134, which leaves 5 columns on
        // either side of the text within the 140.
        QCOMPARE(button.mTextField()->geometry(), QRect(25, 11, 110, 38));
    }

    // The download drag reaches only the application's own folder targets.
    void downloadDrag()
    {
        FolderRecorder recorder;
        // On the heap because the test deletes it before the end, while the mime data it made is
        // held separately and lives on.
        auto *view = new DragDropView;
        view->setDelegate(&recorder);
        std::unique_ptr<QMimeData> ours(view->dragMimeData());
        QVERIFY(DragDropView::canAcceptDrop(ours.get()));
        QVERIFY(DragDropView::dropAtFolder(ours.get(), QStringLiteral("/home/me/Downloads")));
        QCOMPARE(recorder.folders, QStringList{"/home/me/Downloads"});
        // This route returns no names but still tells the delegate the folder, hence the count of
        // two.
        QVERIFY(view->namesOfPromisedFilesDroppedAtDestination(QUrl::fromLocalFile(QStringLiteral("/tmp"))).isEmpty());
        QCOMPARE(recorder.folders.size(), 2);

        QMimeData foreign;
        // Carrying the right format is not enough: this data was not made by a view's
        // dragMimeData(), so it must be refused just like ordinary file URLs.
        foreign.setData(DragDropView::DragFormat, "1:1");
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a"))});
        for (const QMimeData *data : {static_cast<const QMimeData *>(&foreign), static_cast<const QMimeData *>(&files)}) {
            QVERIFY(!DragDropView::canAcceptDrop(data));
            QVERIFY(!DragDropView::dropAtFolder(data, QStringLiteral("/tmp")));
        }
        delete view;   // a drag that outlived its view finds nothing
        QVERIFY(!DragDropView::canAcceptDrop(ours.get()));
        QVERIFY(!DragDropView::dropAtFolder(ours.get(), QStringLiteral("/tmp")));
        QCOMPARE(recorder.folders.size(), 2);
    }
};

NIMBRA_TEST(tst_SmallControls)
#include "tst_SmallControls.moc"
