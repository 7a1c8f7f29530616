#pragma once

#include <QMetaType>
#include <QString>

// A remembered user of the task database; the password is in clear text once
// read back.
struct DBUserInfo
{
    QString userId;
    QString name;
    QString password;
    QString last_login_time;
    QString reserved;
};

Q_DECLARE_METATYPE(DBUserInfo)
