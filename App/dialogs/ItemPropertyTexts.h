#pragma once

#include "Entry.h"
#include "NDUtilJson.h"

#include <QFormLayout>
#include <QLabel>
#include <QString>

// What the file and folder properties windows both show of an entry's path
// and time, and their rows of label and value.
namespace ItemPropertyTexts {

// A row of the form: a label and a value that shows server text as it is
// (never as markup) and can be selected and copied. Only a long text (a
// description) wraps; it keeps a width to wrap in.
inline void addRow(QFormLayout *form, QLabel *&label, QLabel *&value, const char *valueName, bool wraps = false)
{
    label = new QLabel;
    value = new QLabel;
    value->setObjectName(QLatin1String(valueName));
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (wraps) {
        value->setWordWrap(true);
        value->setMinimumWidth(280);
        value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    form->addRow(label, value);
}

// The last component; empty for the root "/".
inline QString nameOf(const Entry &entry)
{
    return entry.path.toText().section(u'/', -1);
}

// The path without its last component: "/" for an item directly under the
// root of its space.
inline QString parentOf(const Entry &entry)
{
    const QString parent = entry.path.toText().section(u'/', 0, -2);
    return parent.isEmpty() ? QStringLiteral("/") : parent;
}

// The local time the server's `modified` names; empty when there is none or
// it cannot be read as an instant.
inline QString modifiedOf(const Entry &entry)
{
    return NDUtil::dateFromServerDate(entry.modified.toText());
}

} // namespace ItemPropertyTexts
