#pragma once

#include <QPixmap>
#include <QPushButton>

#include <functional>

// A button that draws only its content image (nothing at all without one)
// and tells its owner when the pointer enters or leaves it.
class NDHoverButton : public QPushButton
{
    Q_OBJECT

public:
    using HoverBlock = std::function<void(NDHoverButton *button)>;

    explicit NDHoverButton(QWidget *parent = nullptr);

    QPixmap image() const { return m_image; }
    void setImage(const QPixmap &image) { m_image = image; }
    QPixmap contentImage() const { return m_contentImage; }
    void setContentImage(const QPixmap &image);
    void setMouseIn(HoverBlock block) { m_mouseIn = std::move(block); }
    void setMouseOut(HoverBlock block) { m_mouseOut = std::move(block); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QPixmap m_image;
    QPixmap m_contentImage;
    HoverBlock m_mouseIn;
    HoverBlock m_mouseOut;
};
