#pragma once

#include <QString>
#include <QWidget>

// A control of a dialog under the name of its outlet, by which tests and
// pictures of the windows find it.
template <class Control>
Control *namedControl(const char *name, QWidget *parent = nullptr)
{
    auto *control = new Control(parent);
    control->setObjectName(QLatin1String(name));
    return control;
}
