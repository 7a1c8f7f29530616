/*
 * Shows either a path as a row of clickable segments or a single line for a search.
 * reDrawWithPath() chooses between them; for a path it reuses matching segments, builds the
 * others, hands the list to layOut() and lets predicateSelf() collapse folders until the row fits.
 * m_segments holds what is on show from left to right, and layOut() is where it gets filled.
 * Clicks go to the delegate with the segment's full path.
 */
#include "ZRPathView.h"

#include "CellGeometry.h"
#include "CellTextField.h"
#include "MainWindowOperations.h"
#include "NDUtilText.h"
#include "SubPathView.h"

#include <QLabel>
#include <QScrollBar>

namespace {

constexpr int FirstX = 5;

// Removed at once from the bar, deleted later: the clicked segment's button
// may still be delivering its click when the owner redraws the bar.
void discard(QWidget *widget)
{
    if (!widget)
        return;
    // Hidden before it loses its parent, since a widget without a parent is a window of its own.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace

ZRPathView::ZRPathView(QWidget *parent) : QScrollArea(parent), m_document(new QWidget)
{
    setFrameShape(QFrame::NoFrame);
    setBackgroundRole(QPalette::Button);
    m_document->setBackgroundRole(QPalette::Button);
    m_document->setAutoFillBackground(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    // The scroll area owns the document from here on, and the document owns the segments and the
    // search line.
    setWidget(m_document);
    fitDocument();
}

QList<SubPathView *> ZRPathView::segments() const
{
    QList<SubPathView *> list;
    for (const QPointer<SubPathView> &segment : m_segments) {
        if (segment)
            list.append(segment);
    }
    return list;
}

void ZRPathView::reDrawWithPath(const QString &path)
{
    // The words follow the prefix directly: "Searchcats" leaves "cats" after its six characters
    // are cut off. A real path starting with "Search" would land here too, so folder paths need
    // their leading slash.
    if (path.startsWith(QLatin1String("Search"))) {
        removeAllSubViews();
        const QString search = path.mid(6);
        const QString key = QStringLiteral("Result in");
        const QString resultIn = NDUtil::getLocalizedStringBy(key);
        // An untranslated table reads "Result in“…”"; the translations put
        // the quoted words first.
        const QString line = resultIn == key ? QStringLiteral("%1\u201C%2\u201D").arg(resultIn, search)
                                             : QStringLiteral("\u201C%1\u201D%2").arg(search, resultIn);
        auto *label = new QLabel(line, m_document);
        label->setTextFormat(Qt::PlainText);
        label->setFont(CellGeometry::systemFont(16));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setGeometry(CellGeometry::toWidget(CellGeometry::Frame{10, -10, qreal(width()), qreal(height())},
                                                  m_document->size()));
        label->show();
        m_searchLine = label;
        return;
    }
    discard(m_searchLine);
    m_searchLine = nullptr;
    const QStringList components = path.split(u'/', Qt::SkipEmptyParts);
    QList<SubPathView *> built;
    // One round more than there are components, for the root. "/a/b" gives "/", "/a" and "/a/b" as
    // full paths, labelled with the root title, "a" and "b".
    for (qsizetype i = 0; i <= components.size(); ++i) {
        const QString name = i == 0 ? QStringLiteral("/") : components.at(i - 1);
        const QString fullPath = QStringLiteral("/") + components.mid(0, i).join(u'/');
        SubPathView *segment = shownSegment(fullPath, name);
        if (!segment) {
            segment = new SubPathView(name, i > 0, m_document);
            segment->pathButton()->setIdentifier(fullPath);
            // The path is captured by value, so the handler does not depend on the segment, which
            // may be discarded while its click is handled.
            connect(segment->pathButton(), &QAbstractButton::clicked, this,
                    [this, fullPath] { clickSubPathView(fullPath); });
        }
        // The last segment is the folder on show and cannot be clicked. Set for reused segments as
        // well, because opening a subfolder makes the former last one clickable.
        segment->pathButton()->setEnabled(i < components.size());
        built.append(segment);
    }
    // Segments on show that the new path no longer has go here.
    layOut(built);
    predicateSelf();
}

SubPathView *ZRPathView::shownSegment(const QString &fullPath, const QString &name) const
{
    // Opening a folder, or going up, keeps the segments of the folders above
    // it as they are: building them again was most of what the bar cost.
    for (const QPointer<SubPathView> &segment : m_segments) {
        // The label is compared too: the root keeps the path "/" but its title changes with the
        // current space, and then it has to be built again. Ellipsis segments have no identifier
        // and so never match.
        if (segment && segment->pathButton()->identifier() == fullPath)
            return segment->pathTextFiled()->text() == SubPathView::labelFor(name) ? segment.data() : nullptr;
    }
    return nullptr;
}

// Collapses from the left, one step a round, until the last segment ends within the bar. With
// root, a, b, c, d too wide, a first becomes the ellipsis, then b and c are removed as needed,
// down to root, ellipsis, d.
void ZRPathView::predicateSelf()
{
    for (;;) {
        QList<SubPathView *> copy = segments();
        if (copy.size() < 3)
            return;
        if (copy.last()->geometry().right() + 1 <= width())
            return;
        if (copy.at(1)->pathTextFiled()->text() == SubPathView::EllipsisName) {
            // Root, ellipsis and the current folder are the least the bar shows.
            if (copy.size() < 4)
                return;
            copy.removeAt(2);
        }
        else {
            // The slashes make the label function return the ellipsis name itself, which the check
            // above relies on to recognise the segment in the next round.
            auto *ellipsis = new SubPathView(QStringLiteral("/%1/").arg(SubPathView::EllipsisName), true, m_document);
            ellipsis->pathButton()->setEnabled(false);
            copy[1] = ellipsis;
        }
        // Discards the replaced or removed segment and moves the rest up, so the next round
        // measures the new right edge.
        layOut(copy);
        if (copy.size() < 4)
            return;
    }
}

void ZRPathView::removeAllSubViews()
{
    for (const QPointer<SubPathView> &segment : std::as_const(m_segments))
        discard(segment);
    m_segments.clear();
    discard(m_searchLine);
    m_searchLine = nullptr;
}

// Makes the given list the whole content of the bar. Segments missing from it are discarded before
// m_segments is cleared, while they can still be reached. Widths of 50 and 60 put the first two at
// x = 5 and 55, and a third at 115.
void ZRPathView::layOut(const QList<SubPathView *> &segments)
{
    for (const QPointer<SubPathView> &old : std::as_const(m_segments)) {
        if (old && !segments.contains(old.data()))
            discard(old);
    }
    m_segments.clear();
    int x = FirstX;
    for (SubPathView *segment : segments) {
        segment->move(x, m_document->height() - SubPathView::Height);
        segment->show();
        x += segment->width();
        m_segments.append(segment);
    }
    fitDocument();
}

// Makes the document at least as large as the viewport and wide enough for the last segment, then
// sets the segments on its lower edge: at a height of 60 they sit at y = 20. Also works with no
// segments, as in the constructor.
void ZRPathView::fitDocument()
{
    int right = 0;
    for (SubPathView *segment : segments())
        right = qMax(right, segment->geometry().right() + 1);
    const int height = qMax(viewport()->height(), int(SubPathView::Height));
    m_document->resize(qMax(right, viewport()->width()), height);
    for (SubPathView *segment : segments())
        segment->move(segment->x(), height - SubPathView::Height);
}

void ZRPathView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // Only sizes and positions are adjusted here; collapsing folders is left to predicateSelf().
    fitDocument();
}

void ZRPathView::clickSubPathView(const QString &identifier)
{
    // Without a delegate a click has no effect.
    if (m_delegate)
        m_delegate->zrPathViewSelectPath(identifier);
}
