#pragma once

#include <QList>
#include <QPointer>
#include <QScrollArea>

class QLabel;
class SubPathView;
class ZRPathViewDelegate;

// The breadcrumb of the file window: one clickable segment per folder of
// the path, the current folder last and not clickable. A path too wide for
// the bar keeps the root, an ellipsis and as many of the last folders as
// fit (at least the current one). A path beginning "Search" shows one
// "Result in" line for the search text instead.
class ZRPathView : public QScrollArea
{
    Q_OBJECT

public:
    explicit ZRPathView(QWidget *parent = nullptr);

    // Not owned; it must outlive the bar or be cleared.
    void setDelegate(ZRPathViewDelegate *delegate) { m_delegate = delegate; }
    ZRPathViewDelegate *delegate() const { return m_delegate; }

    void reDrawWithPath(const QString &path);

    // The segments in order, and the search line when one is shown.
    QList<SubPathView *> segments() const;
    QLabel *searchLine() const { return m_searchLine; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // The segment on show for this folder under the label it would get now
    // (the root's names the current space), or null.
    SubPathView *shownSegment(const QString &fullPath, const QString &name) const;
    void predicateSelf();
    void removeAllSubViews();
    void layOut(const QList<SubPathView *> &segments);
    void clickSubPathView(const QString &identifier);
    void fitDocument();

    ZRPathViewDelegate *m_delegate = nullptr;
    QWidget *m_document;
    QList<QPointer<SubPathView>> m_segments;
    QPointer<QLabel> m_searchLine;
};
