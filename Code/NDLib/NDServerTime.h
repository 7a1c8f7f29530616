#pragma once

#include <QDateTime>
#include <QString>

// The one reader of the times the server writes. The service sends instants
// (ISO 8601 with "Z" or an offset); comparing or showing them as text would
// tie the result to whichever zone the server wrote, so every caller goes
// through the instant: the sync folders compare them, the windows show them
// in the user's local time. Pure; any thread.
namespace NDUtil {

// ISO 8601 with "Z" or an offset ("+08:00", "+0800", "-05:00"), "T" or a
// blank between date and time, with or without fractions, or milliseconds
// since 1970 as digits. Invalid for a time without zone and for anything else.
QDateTime instantFromServerTime(const QString &text);

} // namespace NDUtil
