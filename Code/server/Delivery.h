#pragma once

#include "NDScalar.h"

#include <QString>
#include <QVariant>

// One share link ("delivery").
class Delivery
{
public:
    // Fills every field from a dictionary; anything else leaves them empty.
    static Delivery initWithAttributes(const QVariant &attributes);

    NDScalar code;            // taken as it is
    QString description;      // the others: texts, "" when missing or not text/number
    QString expiration;       // "-1": never
    QString mode;             // letters r, w, p
    QString path;
    QString hasPassword;
    QString password;
    QString url;
    QString timeRemain;       // from "mtime"
    QString userSlug;
};

// The update manifest.
class Version
{
public:
    static Version initWithAttributes(const QVariant &attributes);

    NDScalar url;
    NDScalar bundleIdentifier;
    NDScalar bundleVersion;
    NDScalar forceUpdate;
    NDScalar lastForceUpdateVersion;
    NDScalar title;
    NDScalar message;
};

// The answer of a user e-mail query.
class EmailResult
{
public:
    static EmailResult initWithAttributes(const QVariant &attributes);

    QVariant code;   // from "version"
    QVariant user;
};
