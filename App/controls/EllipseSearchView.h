#pragma once

#include <QWidget>

// The white, fully rounded ground behind the search field.
class EllipseSearchView : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal Radius = 16;

    explicit EllipseSearchView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
