#pragma once

#include <QWidget>

// The background of a tile: a rounded grey plate while the tile is selected,
// nothing otherwise.
class TorvNSCollectionViewItemView : public QWidget
{
    Q_OBJECT

public:
    explicit TorvNSCollectionViewItemView(QWidget *parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setIsSelected(bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_selected = false;
};
