/*
 * Turns a transfer record into a map of texts, fills one from such a map, and prints one as a line
 * of text. Only four fields take part in the map, so ids, paths, block flags and state are back at
 * their defaults after a round trip.
 */
#include "NDDBDownloadModel.h"

#include "NDDictionaryHelper.h"

NDDBDownloadModel NDDBDownloadModel::initWithAttributes(const QVariant &attributes)
{
    NDDBDownloadModel model;
    // The type has to be exactly QVariantMap; a QVariantHash also ends here, with the empty
    // record.
    if (attributes.typeId() != QMetaType::QVariantMap)
        return model;
    const QVariantMap dict = attributes.toMap();
    model.block_size = nd_longlongValueForKey(dict, QStringLiteral("block_size"), 0);
    model.fileSize = nd_longlongValueForKey(dict, QStringLiteral("fileSize"), 0);
    model.direction = nd_intValueForKey(dict, QStringLiteral("direction"), 0);
    model.idDir = nd_boolValueForKey(dict, QStringLiteral("idDir"), false);
    return model;
}

QVariantMap NDDBDownloadModel::objectToDictionary() const
{
    // A fileSize of 1024 with idDir true is stored as "1024" and "1", not as a number and a bool.
    return QVariantMap{
        {QStringLiteral("block_size"), QString::number(block_size)},
        {QStringLiteral("direction"), QString::number(direction)},
        {QStringLiteral("fileSize"), QString::number(fileSize)},
        {QStringLiteral("idDir"), idDir ? QStringLiteral("1") : QStringLiteral("0")},
    };
}

QString NDDBDownloadModel::description() const
{
    return QStringLiteral("uuid = %1 filePath = %2 reserved = %3 downloadState = %4 block_size = %5 fileBitsString = %6")
        .arg(userId, filePath, reserved)
        .arg(downloadState)
        .arg(block_size)
        .arg(fileBitsString);
}
