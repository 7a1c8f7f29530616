#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

UserDefaults &UserDefaults::standard()
{
    static UserDefaults defaults;
    return defaults;
}

UserDefaults::UserDefaults() = default;
UserDefaults::~UserDefaults() = default;

QString UserDefaults::filePath()
{
    return QDir::homePath() + QStringLiteral("/.config/nimbra/NimbraBox.ini");
}

QSettings &UserDefaults::settings() const
{
    const QString path = filePath();
    if (!m_settings || m_settings->fileName() != path) {
        QDir().mkpath(QFileInfo(path).path());
        m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
    return *m_settings;
}

QVariant UserDefaults::value(const QString &key, const QVariant &fallback) const
{
    std::lock_guard lock(m_mutex);
    return settings().value(key, fallback);
}

QString UserDefaults::stringValue(const QString &key) const
{
    return value(key).toString();
}

bool UserDefaults::boolValue(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString().toLower();
        return text == QLatin1String("true") || text == QLatin1String("yes") || text.toLongLong() != 0;
    }
    return stored.toBool();
}

bool UserDefaults::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return settings().contains(key);
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_mutex);
    settings().setValue(key, value);
}

void UserDefaults::remove(const QString &key)
{
    std::lock_guard lock(m_mutex);
    settings().remove(key);
}

void UserDefaults::synchronize()
{
    std::lock_guard lock(m_mutex);
    QSettings &store = settings();
    store.sync();
    QFile::setPermissions(store.fileName(), QFile::ReadOwner | QFile::WriteOwner);
}
