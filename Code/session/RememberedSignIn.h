#pragma once

#include <QString>
#include <QVariant>

// The sign-in the login window remembers between runs: the last user's name
// (the configuration's automatic-login user), that user's password and the
// login page's kind of sign-in (the task database's remembered-user row),
// whether to sign in by itself (the user default "WebAutoLogin") and the
// origin of the server it was saved for (the user default of that name).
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
    //
    // A sign-in saved for another server than the configured one is not
    // offered at all (nothing, and no automatic sign-in), and its stored
    // flag is left for the day that server is configured again. A sign-in
    // remembered before origins were kept belongs to the server configured
    // when it is first read: that is the server it had been offered to all
    // along, and a later change of address no longer carries it along.
    static RememberedSignIn read();
    // What the login page hands over: the trimmed name becomes the remembered
    // user (an empty one changes nothing), the row keeps the password
    // (obfuscated) and the kind of sign-in, and the flag is stored as the page
    // sent it; no flag at all removes the stored one.
    static void save(const QString &name, const QString &password, const QString &authenType,
                     const QVariant &autoLogin);
    // An explicit logout must not be undone by the next automatic sign-in.
    static void clearAutoLogin();
    // After a password change on the server: the remembered user's password,
    // when it is the old one, becomes the new one, so that the login page is
    // never offered a password that no longer works. A remembered password
    // that is not the old one belongs to another account and stays.
    static void passwordChanged(const QString &oldPassword, const QString &newPassword);

    // "scheme://host:port" of a server address, lower case, the port always
    // written; empty when the address names no host.
    static QString originOf(const QString &server);

    static constexpr const char *AutoLoginKey = "WebAutoLogin";
    // Remembered user name -> the origin its sign-in was saved for.
    static constexpr const char *OriginsKey = "WebRememberedOrigins";
};
