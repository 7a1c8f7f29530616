#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>

class QSettings;

// The user's small preferences (proxy, second-factor state, automatic login,
// certificate policy), kept in ~/.config/nimbra/NimbraBox.ini.
class UserDefaults
{
public:
    static UserDefaults &standard();
    ~UserDefaults();

    QVariant value(const QString &key, const QVariant &fallback = {}) const;
    QString stringValue(const QString &key) const;
    bool boolValue(const QString &key) const;
    bool contains(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    void synchronize();
    static QString filePath();

private:
    UserDefaults();
    QSettings &settings() const; // follows HOME, so each test home gets its own file

    mutable std::mutex m_mutex;
    mutable std::unique_ptr<QSettings> m_settings;
};
