#pragma once

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The frame the rename and new-name dialogs share: a label over the name
// field and a default OK button, at the figures both windows are given.
struct NameDialogFrame
{
    QLabel *label = nullptr;
    QLineEdit *nameField = nullptr;
    QPushButton *okButton = nullptr;

    // Sizes the window and builds the three controls on it; the OK button
    // and Return in the name field both accept the name.
    static NameDialogFrame build(QWidget *window, const std::function<void()> &accept);
};
