#pragma once

#include <QPushButton>

// A borderless button drawn as a link on a light grey ground, its title
// underlined while the pointer is over it.
class HyperLinkButton : public QPushButton
{
    Q_OBJECT

public:
    explicit HyperLinkButton(QWidget *parent = nullptr);

    // Underlines as many characters of the shown title as the given title
    // has (never more than the shown title), or removes the underline.
    void setTitleWithUnderLine(const QString &title, bool underline);
    int underlinedLength() const { return m_underlined; }
    // Where the title's text and its underline are drawn.
    QRect titleRect() const;
    QRect underlineRect() const;

    static constexpr int UnderlineThickness = 2;
    static constexpr int BackgroundGrey = 226;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    int m_underlined = 0;
};
