/*
 * Lays out a fixed-size name dialog and returns its controls to the caller. The window owns them
 * as their parent, so the returned pointers are valid only as long as it lives.
 */
#include "NameDialogFrame.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr int WindowWidth = 400;
constexpr int WindowHeight = 150;

// Frames are given from the bottom-left corner.
void place(QWidget *widget, int x, int y, int width, int height)
{
    // Qt measures from the top: the label at y 100 with height 22 lands at 150 - 100 - 22 = 28.
    widget->setGeometry(x, WindowHeight - y - height, width, height);
}

} // namespace

NameDialogFrame NameDialogFrame::build(QWidget *window, const std::function<void()> &accept)
{
    window->setFixedSize(WindowWidth, WindowHeight);
    NameDialogFrame frame;
    frame.label = new QLabel(window);
    frame.nameField = new QLineEdit(window);
    frame.okButton = new QPushButton(window);
    frame.okButton->setDefault(true);
    place(frame.label, 20, 100, WindowWidth - 40, 22);
    place(frame.nameField, 20, 62, WindowWidth - 40, 28);
    place(frame.okButton, WindowWidth - 116, 15, 96, 30);
    // With the window as context, both connections end when it is destroyed.
    QObject::connect(frame.okButton, &QPushButton::clicked, window, accept);
    QObject::connect(frame.nameField, &QLineEdit::returnPressed, window, accept);
    return frame;
}
