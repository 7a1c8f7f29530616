#pragma once

#include <QString>
#include <QVariant>

// The sign-in the login window remembers between runs: the last user's name
// (the configuration's automatic-login user), that user's password and the
// login page's kind of sign-in (the task database's remembered-user row) and
// whether to sign in by itself (the user default "WebAutoLogin").
struct RememberedSignIn
{
    QString name;
    QString password;
    bool autoLogin = false;
    QString authenType;

    // What the login page is told when it asks. The automatic flag is off
    // while a user is signed in, so that a page loaded during a logout never
    // signs the user in again; a remembered user without a password turns the
    // stored flag off, since there is nothing to sign in with.
    static RememberedSignIn read();
    // What the login page hands over: the trimmed name becomes the remembered
    // user (an empty one changes nothing), the row keeps the password
    // (obfuscated) and the kind of sign-in, and the flag is stored as the page
    // sent it; no flag at all removes the stored one.
    static void save(const QString &name, const QString &password, const QString &authenType,
                     const QVariant &autoLogin);
    // An explicit logout must not be undone by the next automatic sign-in.
    static void clearAutoLogin();

    static constexpr const char *AutoLoginKey = "WebAutoLogin";
};
