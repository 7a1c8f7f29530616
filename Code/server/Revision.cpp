#include "Revision.h"

#include "NDDictionaryHelper.h"

Revision Revision::initWithAttributes(const QVariant &attributes)
{
    Revision revision;
    // A restricted version still lists as a version; only its entry fields stay empty.
    if (const std::optional<Entry> entry = Entry::initWithAttributes(attributes))
        static_cast<Entry &>(revision) = *entry;
    const QVariantMap d = attributes.toMap();
    revision.version = nd_stringValueForKey(d, QStringLiteral("version"), QString());
    revision.user = nd_stringValueForKey(d, QStringLiteral("user"), QString());
    revision.op = nd_stringValueForKey(d, QStringLiteral("op"), QString());
    return revision;
}
