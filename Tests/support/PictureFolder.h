#pragma once

#include <QDir>
#include <QString>
#include <QTest>
#include <QWidget>

// Where a picture class saves what it grabs: the folder NIMBRA_GRAB_DIR names
// (the scripts/grab-* scripts set it), made on first use. Without it a class
// builds no fixture and skips each case in init(): a skip in initTestCase()
// would end every class that runs after it.
class PictureFolder
{
public:
    static constexpr const char *SkipReason = "set NIMBRA_GRAB_DIR to a folder to save pictures";

    PictureFolder() : m_path(qEnvironmentVariable("NIMBRA_GRAB_DIR")) {}

    bool isWanted() const { return !m_path.isEmpty(); }
    // False only when the folder is named and cannot be made.
    bool make() const { return !isWanted() || QDir().mkpath(m_path); }
    QString filePath(const QString &name) const { return QDir(m_path).filePath(name + QStringLiteral(".png")); }
    // Lets the widget lay itself out and paint, then saves it as NAME.png.
    bool save(QWidget *widget, const QString &name, int settleMs) const
    {
        QTest::qWait(settleMs);
        return widget->grab().save(filePath(name));
    }

private:
    QString m_path;
};
