#pragma once

#include <QByteArray>
#include <QTemporaryDir>

// Points HOME (and the XDG folders derived from it) at a fresh temporary
// folder for the life of the object, and restores the old values afterwards.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    QString home() const { return m_home.path(); }

private:
    QTemporaryDir m_home;
    QByteArray m_oldHome;
    QByteArray m_oldConfig;
    QByteArray m_oldData;
};
