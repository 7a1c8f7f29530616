#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The settings hold the proxy password: the file is the owner's alone from
// the moment it exists, in a folder of the owner's alone, so that no write of
// it is ever readable by others (the settings keep the mode of the file they
// replace).
void createOwnerOnly(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::access(name.constData(), F_OK) == 0)
        return;
    const QString folder = QFileInfo(path).path();
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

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
        createOwnerOnly(path);
        // Made by an earlier version, perhaps with wider modes.
        ::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0700);
        ::chmod(QFile::encodeName(path).constData(), 0600);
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
    QSettings &store = settings();
    createOwnerOnly(store.fileName());
    store.setValue(key, value);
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
    createOwnerOnly(store.fileName());
    store.sync();
    QFile::setPermissions(store.fileName(), QFile::ReadOwner | QFile::WriteOwner);
}
