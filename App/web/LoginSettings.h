#pragma once

#include <QPointer>
#include <QtGlobal>

class SettingsWindowController;

// The settings window a sign-in window opens for a user who is not signed in
// yet: a new one each time, replacing and releasing the one opened before,
// marked as opened from a sign-in. The sign-in window owns it: it goes when
// the sign-in ends or the sign-in window goes.
class LoginSettings
{
public:
    // Proxy, transfer and server host: what may keep a user from signing in.
    static const qint64 Pages;

    LoginSettings() = default;
    LoginSettings(const LoginSettings &) = delete;
    LoginSettings &operator=(const LoginSettings &) = delete;
    ~LoginSettings();

    SettingsWindowController *window() const;
    // Shows a new settings window with the pages of `mask` and `selectItem`
    // chosen; either 0 leaves the window's own.
    SettingsWindowController *open(qint64 mask, qint64 selectItem);
    // Closes and releases the window, if one is open.
    void drop();

private:
    QPointer<SettingsWindowController> m_window;
};
