#include "MainTableView.h"

#include "LocalDrag.h"

#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <optional>

namespace {

// A scroll bar that repaints on a new range or step only when what it draws
// changes: while a large folder's later pages arrive, the range grows at
// every page but the handle, already at its least length, stays where it
// is, and repainting the unchanged bar was a good part of each page's cost.
//
// It also keeps the last few pictures of itself at rest: going from folder to
// folder shows the same few bars again and again (the handle at the top, or
// at the end), and the style's gradients, drawn row by row down the whole
// bar, cost as much as a good part of the list's rows.
class SteadyScrollBar : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override
    {
        const bool lookOnly = change == SliderRangeChange || change == SliderStepsChange;
        if (lookOnly && m_painted && *m_painted == look())
            return;
        QScrollBar::sliderChange(change);
    }

    void paintEvent(QPaintEvent *event) override
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        m_painted = lookOf(option);
        // A hovered or pressed part is drawn by the bar itself, which alone
        // knows which part it is.
        if (underMouse() || isSliderDown() || QGuiApplication::mouseButtons() != Qt::NoButton) {
            QScrollBar::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.drawPixmap(0, 0, pictureAtRest(option, *m_painted));
    }

private:
    // What a style reads to draw the bar, besides its size, state and
    // hovered part, which repaint it by themselves when they change.
    struct Look
    {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool noRange = false;
        bool operator==(const Look &) const = default;
    };

    // Everything a picture at rest depends on.
    struct Picture
    {
        Look look;
        QSize size;
        int state = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        qint64 palette = 0;
        qreal ratio = 1;
        const QStyle *style = nullptr;
        bool operator==(const Picture &) const = default;
    };

    Look look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return lookOf(option);
    }

    Look lookOf(const QStyleOptionSlider &option) const
    {
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                option.sliderPosition == option.minimum || option.sliderValue == option.minimum,
                option.sliderPosition == option.maximum || option.sliderValue == option.maximum,
                option.minimum == option.maximum};
    }

    QPixmap pictureAtRest(QStyleOptionSlider option, const Look &look)
    {
        option.subControls = QStyle::SC_All;
        option.activeSubControls = QStyle::SC_None;
        const qreal ratio = devicePixelRatio();
        const Picture key{look, size(), int(option.state), option.direction, palette().cacheKey(), ratio, style()};
        for (const auto &[kept, picture] : std::as_const(m_pictures)) {
            if (kept == key)
                return picture;
        }
        QPixmap picture(size() * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        {
            QPainter painter(&picture);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        }
        if (m_pictures.size() >= KeptPictures)
            m_pictures.removeFirst();
        m_pictures.append({key, picture});
        return picture;
    }

    static constexpr qsizetype KeptPictures = 4;
    std::optional<Look> m_painted;
    QList<std::pair<Picture, QPixmap>> m_pictures;
};

} // namespace

MainTableView::MainTableView(QWidget *parent) : QTableView(parent)
{
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical));
    // A column's new width repaints the list a moment later. When a new
    // listing has just been laid out (and the last column stretched to the
    // width left by a scroll bar that came or went), the list is painted
    // whole anyway: that second painting of every row on show is skipped.
    // The view makes its connection by name, so it is undone by name.
    QHeaderView *header = horizontalHeader();
    disconnect(header, SIGNAL(sectionResized(int,int,int)), this, SLOT(columnResized(int,int,int)));
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int oldWidth, int newWidth) {
        if (m_wholePaintPending) {
            updateGeometries();
            return;
        }
        columnResized(column, oldWidth, newWidth);
    });
}

void MainTableView::setModel(QAbstractItemModel *model)
{
    if (model == this->model())
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    QTableView::setModel(model);
    m_shownRowsChanged = true;
    if (!model)
        return;
    // Any other change may move what is on show.
    const auto onShow = [this] { m_shownRowsChanged = true; };
    m_modelConnections = {connect(model, &QAbstractItemModel::layoutChanged, this, onShow),
                          connect(model, &QAbstractItemModel::rowsRemoved, this, onShow),
                          connect(model, &QAbstractItemModel::rowsMoved, this, onShow),
                          connect(model, &QAbstractItemModel::columnsInserted, this, onShow),
                          connect(model, &QAbstractItemModel::columnsRemoved, this, onShow),
                          connect(model, &QAbstractItemModel::columnsMoved, this, onShow)};
}

void MainTableView::reset()
{
    m_shownRowsChanged = true;
    QTableView::reset();
    // A new listing is laid out, and its scroll bar shown or hidden, before
    // it is first painted: otherwise its rows were painted once at the old
    // width and again when the scroll bar came.
    if (!isVisible())
        return;
    const QScopedValueRollback laidOutWhole(m_wholePaintPending, true);
    executeDelayedItemsLayout();
    setVerticalScrollBarPolicy(verticalScrollBarPolicy());
}

void MainTableView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QTableView::rowsInserted(parent, start, end);
    // A large folder's later pages come while its first rows are on show:
    // painting those again for each page was most of the opening's work.
    const int lastShown = rowAt(viewport()->height() - 1);
    if (!parent.isValid() && lastShown >= 0 && start > lastShown)
        m_rowsCameOutOfSight = true;
    else
        m_shownRowsChanged = true;
}

void MainTableView::doItemsLayout()
{
    const bool onlyOutOfSight = std::exchange(m_rowsCameOutOfSight, false) && !m_shownRowsChanged;
    m_shownRowsChanged = false;
    if (onlyOutOfSight) {
        if (!extendScrollRange())
            updateGeometries();
        return;
    }
    QTableView::doItemsLayout();
}

bool MainTableView::extendScrollRange()
{
    // While the list already scrolls, its scroll bar stays, and with it the
    // viewport, the headers and the rows a page holds: rows added below
    // change only how far it scrolls. The whole relayout of the view was
    // most of what each later page of a large folder cost once its records
    // were in.
    QScrollBar *bar = verticalScrollBar();
    if (verticalScrollMode() != ScrollPerItem || !bar->isVisible() || bar->maximum() <= 0)
        return false;
    const QHeaderView *rows = verticalHeader();
    const int last = rows->count() - rows->hiddenSectionCount() - bar->pageStep();
    if (last < bar->maximum())
        return false;
    // The bar stays on show whatever the new end, so the scroll area need
    // not be told: it would lay out its bars and viewport again, as they are.
    const QSignalBlocker unheard(bar);
    bar->setRange(0, last);
    return true;
}

void MainTableView::startDrag(Qt::DropActions)
{
    if (m_dragStarter)
        m_dragStarter();
}

void MainTableView::acceptLocalFiles(QDragMoveEvent *event)
{
    if (event->source() == this || NDUtil::localFilePaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MainTableView::dragEnterEvent(QDragEnterEvent *event)
{
    acceptLocalFiles(event);
}

void MainTableView::dragMoveEvent(QDragMoveEvent *event)
{
    acceptLocalFiles(event);
}

void MainTableView::dropEvent(QDropEvent *event)
{
    const QStringList paths =
        event->source() == this ? QStringList() : NDUtil::localFilePaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (m_dropHandler)
        m_dropHandler(paths);
}
