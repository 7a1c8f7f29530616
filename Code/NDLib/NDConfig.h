#pragma once

#include "NDConfigInfoModel.h"

#include <QString>
#include <optional>

// The XML configuration: "NimbraConfig.xml" in the data folder, started from
// the bundled template, plus the bundled "default.xml" with the default server
// address. A read parses the user file again whenever it changed (its inode,
// size or modification time to the nanosecond), so an edit takes effect at the
// next read; every save replaces the file atomically, so a reader on another
// thread sees either the old or the new file, never a part of one.
class NDConfig
{
public:
    // The settings, or nothing when the bundled default.xml is missing or the
    // user file is missing and cannot be made from the template. A user file
    // that is not well-formed is kept aside as "NimbraConfig.xml.bad" and
    // replaced by the template, whose values are then returned.
    static std::optional<NDConfigInfoModel> getInfoFromXMLConfig();

    // Writes the whole record (owner-only file); false when the write failed,
    // in which case the previous file is left in place.
    static bool saveConfigInfo(const NDConfigInfoModel &model);

    // Applies one element of default.xml / of the user file to the record.
    static void setConfigUrl(const QString &elementName, const QString &value, NDConfigInfoModel &model);
    static void setConfig(const QString &elementName, const QString &value, NDConfigInfoModel &model);

    static void createPath() {}

    static QString configFilePath();

private:
    static std::optional<NDConfigInfoModel> readInfoFromXMLConfig();
};
