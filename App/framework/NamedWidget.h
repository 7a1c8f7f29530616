#pragma once

#include <QString>

class QWidget;

// Windows name their controls as they make them: tests, style sheets
// ("#name") and the windows' own lookups find a control by that name, so a
// control without one is a control nobody can reach.
template <typename T>
T *makeNamed(QWidget *parent, const QString &name)
{
    auto *widget = new T(parent);
    widget->setObjectName(name);
    return widget;
}
