#pragma once

#include <QString>

class QWidget;

namespace TitledWindow {

// Gives the window the localised title and shows it as a heading too, so the
// window is never blank while its content is still to come.
void build(QWidget *window, const QString &titleKey);

} // namespace TitledWindow
