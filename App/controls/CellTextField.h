#pragma once

#include <QLabel>

// The borderless, read-only text field of the cells: one line at the top of
// its frame, cut at the end with "…" when too long, no background.
class CellTextField : public QLabel
{
    Q_OBJECT

public:
    explicit CellTextField(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
