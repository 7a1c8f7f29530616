/*
 * Points HOME and the XDG folders at a temporary home for the object's lifetime, then puts the
 * former values back.
 */
#include "TestEnvironment.h"

#include <QDir>

TestEnvironment::TestEnvironment()
    : m_home(QDir::tempPath() + QLatin1String("/nimbra-test-home-XXXXXX"))
    , m_oldHome(qgetenv("HOME"))
    , m_oldConfig(qgetenv("XDG_CONFIG_HOME"))
    , m_oldData(qgetenv("XDG_DATA_HOME"))
{
    const QByteArray home = m_home.path().toLocal8Bit();
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
}

TestEnvironment::~TestEnvironment()
{
    auto restore = [](const char *name, const QByteArray &value) {
        // qgetenv() returns an empty array for an unset variable, so an empty value is restored by
        // unsetting it.
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("HOME", m_oldHome);
    restore("XDG_CONFIG_HOME", m_oldConfig);
    restore("XDG_DATA_HOME", m_oldData);
}
