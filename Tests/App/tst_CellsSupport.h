#pragma once

#include <QDir>
#include <QRegularExpression>
#include <QString>
#include <QWidget>

// Saves the widget's picture when NIMBRA_GRAB_DIR names a folder
// (scripts/grab-controls), so the controls can be looked at; tests never
// depend on it.
inline void saveGrab(QWidget *widget, QString name)
{
    const QString folder = qEnvironmentVariable("NIMBRA_GRAB_DIR");
    if (folder.isEmpty())
        return;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.-]+")), QStringLiteral("-"));
    widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}
