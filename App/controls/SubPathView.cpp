/*
 * Builds one breadcrumb segment in its constructor: an optional arrow, a label cut from the given
 * path and a button over everything. The segment takes its width from the measured label and keeps
 * it afterwards. labelFor() is separate so that the bar can compare a shown label with the one a
 * path would get now.
 */
#include "SubPathView.h"

#include "CellGeometry.h"
#include "CellTextField.h"
#include "ControlImages.h"
#include "NDBrowsingHistory.h"
#include "NDUtilInterface.h"

#include <QFontMetricsF>
#include <QLabel>

#include <cmath>

namespace {

// Falls back to "ent" when there is no current browse or its path type is empty.
QString rootTitle()
{
    const NDBrowsePtr browse = NDBrowsingHistory::standardBrowsingHistory()->currentBrowse();
    const QString pathType = browse && !browse->path_type().isEmpty() ? browse->path_type() : QStringLiteral("ent");
    return NDUtil::pathWithPathType(pathType);
}

// "/a/b/" gives "b", a name without a slash comes back whole, and "//" is trimmed to "/".
QString lastPathComponent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}

} // namespace

SubPathView::SubPathView(const QString &name, bool needArrow, QWidget *parent) : QWidget(parent)
{
    using CellGeometry::Frame;
    const QSize segment(0, Height);   // only the height matters for flipping
    if (needArrow) {
        m_imgOne = new QLabel(this);
        m_imgOne->setPixmap(ControlImages::image(QStringLiteral("Transfer-start"), QSize(10, 10)));
        m_imgOne->setGeometry(CellGeometry::toWidget(Frame{0, 11, 10, 10}, segment));
    }
    m_pathTextFiled = new CellTextField(this);
    m_pathTextFiled->setText(labelFor(name));
    // A text 43.2 wide gives 44 + 5 = 49; with the label starting at 10, the segment is 59 wide.
    const qreal labelWidth = std::ceil(widthForString(m_pathTextFiled->text(), QFont(), 20)) + 5;
    m_pathTextFiled->setGeometry(CellGeometry::toWidget(Frame{10, 4, labelWidth, 20}, segment));
    resize(int(10 + labelWidth), Height);
    // Created last so that it lies above the arrow and the label and receives the clicks.
    m_pathButton = new PathButton(this);
    m_pathButton->setGeometry(rect());
    m_pathButton->setCursor(Qt::PointingHandCursor);
}

QString SubPathView::labelFor(const QString &name)
{
    return name == QLatin1String("/") ? rootTitle() : lastPathComponent(name);
}

float SubPathView::widthForString(const QString &text, const QFont &, qreal height)
{
    if (text.isNull())
        return 0;
    // Measured in the font the label shows.
    Q_UNUSED(height);
    return float(QFontMetricsF(CellGeometry::systemFont(12)).horizontalAdvance(text));
}
