#pragma once

#include <QPushButton>

#include <optional>

class QLabel;

// The side-bar button of a space: its image and its title.
class SpaceButton : public QPushButton
{
    Q_OBJECT

public:
    explicit SpaceButton(QWidget *parent = nullptr);

    QLabel *mImageView() const { return m_imageView; }
    QLabel *mTextField() const { return m_textField; }

    // Each part given is applied; the others stay as they are.
    void setImage(const std::optional<QPixmap> &image, const std::optional<QString> &text,
                  const std::optional<QColor> &textColor);

private:
    QLabel *m_imageView;
    QLabel *m_textField;
};
