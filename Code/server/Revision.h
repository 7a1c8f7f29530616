#pragma once

#include "Entry.h"

#include <QString>
#include <QVariant>

// One version of a file: its entry, the version text, who made it and with
// which operation.
class Revision : public Entry
{
public:
    static Revision initWithAttributes(const QVariant &attributes);

    QString version;
    QString user;
    QString op;
};
