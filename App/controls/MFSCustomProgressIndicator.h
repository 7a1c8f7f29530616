#pragma once

#include <QColor>
#include <QWidget>

// The capacity bar: a thick grey line, filled from the left in blue, or in
// red from 90 % on.
class MFSCustomProgressIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit MFSCustomProgressIndicator(QWidget *parent = nullptr);

    double progress() const { return m_progress; }
    // Negative values are ignored; values above 1 fill the bar.
    void setProgress(double progress);
    // The filled length.
    double indicatorProgress() const { return m_progress * width(); }

    bool showsTickMark() const { return m_showsTickMark; }
    void setShowsTickMark(bool shows);

    // Kept for the owners; the bar draws with its fixed colours.
    QColor indicatorBackgroundColor();
    void setIndicatorBackgroundColor(const QColor &color) { m_backgroundColor = color; }
    QColor indicatorForegoundColor();
    void setIndicatorForegoundColor(const QColor &color) { m_foregroundColor = color; }
    QColor progressColor() const { return m_progressColor; }
    void setProgressColor(const QColor &color) { m_progressColor = color; }
    QColor tickMarkColor();
    void setTickMarkColor(const QColor &color) { m_tickMarkColor = color; }

    static QColor trackColor();
    static QColor fillColor();
    static QColor warningColor();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_progress = 0;
    bool m_showsTickMark = false;
    QColor m_backgroundColor;
    QColor m_foregroundColor;
    QColor m_progressColor;
    QColor m_tickMarkColor;
};
