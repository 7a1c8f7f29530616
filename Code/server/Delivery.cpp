/*
 * Turns decoded answers into share links, update manifests and e-mail query results. Each builder
 * looks up fixed keys in a dictionary and returns a new record by value, sharing no state with the
 * others. They differ in what they keep: texts for a link, scalars for a manifest, raw variants
 * for an e-mail result.
 */
#include "Delivery.h"

#include "NDDictionaryHelper.h"

Delivery Delivery::initWithAttributes(const QVariant &attributes)
{
    Delivery delivery;
    // Here the texts stay null, whereas a dictionary that lacks a key gives "", so isNull() tells
    // the two apart but isEmpty() does not.
    if (attributes.typeId() != QMetaType::QVariantMap)
        return delivery;
    const QVariantMap d = attributes.toMap();
    const auto text = [&d](const char *key) { return nd_stringValueForKey(d, QLatin1String(key), QStringLiteral("")); };
    delivery.code = NDScalar::fromVariant(d.value(QStringLiteral("code")));
    delivery.description = text("description");
    delivery.expiration = text("expiration");
    delivery.mode = text("mode");
    delivery.path = text("path");
    delivery.hasPassword = text("has_password");
    delivery.password = text("password");
    delivery.url = text("url");
    delivery.timeRemain = text("mtime");
    delivery.userSlug = text("user_slug");
    return delivery;
}

Version Version::initWithAttributes(const QVariant &attributes)
{
    Version version;
    if (attributes.typeId() != QMetaType::QVariantMap)
        return version;
    const QVariantMap d = attributes.toMap();
    // Values are kept as scalars, with no text default as in Delivery.
    const auto value = [&d](const char *key) { return NDScalar::fromVariant(d.value(QLatin1String(key))); };
    version.url = value("url");
    version.bundleIdentifier = value("bundleIdentifier");
    version.bundleVersion = value("bundleVersion");
    version.forceUpdate = value("forceUpdate");
    version.lastForceUpdateVersion = value("lastForceUpdateVersion");
    version.title = value("title");
    version.message = value("message");
    return version;
}

EmailResult EmailResult::initWithAttributes(const QVariant &attributes)
{
    EmailResult result;
    // No type test is needed: a value that does not convert to a map gives an empty one, and both
    // fields end up as invalid variants.
    const QVariantMap d = attributes.toMap();
    result.code = d.value(QStringLiteral("version"));
    result.user = d.value(QStringLiteral("user"));
    return result;
}
