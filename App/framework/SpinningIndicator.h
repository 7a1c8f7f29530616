#pragma once

#include <QBasicTimer>
#include <QWidget>

// A spinning busy indicator: twelve spokes round the middle, the darkest one
// stepping on round the circle while the indicator is on show. It asks no
// style to draw it and keeps no animation running while hidden.
class SpinningIndicator : public QWidget
{
public:
    explicit SpinningIndicator(QWidget *parent = nullptr);

    static constexpr int Spokes = 12;
    // The spoke drawn darkest, 0 at twelve o'clock, counting clockwise.
    int step() const { return m_step; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    static QPixmap drawn(const QSize &size, int step, QColor colour, qreal ratio);

    QBasicTimer m_timer;
    int m_step = 0;
};
