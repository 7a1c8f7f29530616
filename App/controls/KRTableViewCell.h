#pragma once

#include <QLabel>
#include <QWidget>

// The base of the list cells: an icon at the cell's left inset. Cells are
// built in code at a given size; their parts keep their distance from the
// cell's lower edge when the row changes height.
class KRTableViewCell : public QWidget
{
    Q_OBJECT

public:
    explicit KRTableViewCell(const QSize &frame, QWidget *parent = nullptr);

    qreal moveToRight() const { return m_moveToRight; }
    QLabel *mImageLogo() const { return m_imageLogo; }
    QLabel *mImageView() const { return m_imageView; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Places the parts for the cell's current size.
    virtual void layoutParts();

    qreal m_moveToRight = 12.0;

private:
    QLabel *m_imageLogo;
    QLabel *m_imageView;
};
