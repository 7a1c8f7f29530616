#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// Error texts, data locations, localised text and facts about the running
// system. None of these keeps state: the language is read from the XML
// configuration at every lookup.
namespace NDUtil {

// The localised text of a transfer error code (NDTransferErrorCode); for a
// code outside the table the default message (the empty text when it is null).
QString ErrorDescription(qint64 code, const QString &defaultMessage = QString());

// The value of an environment variable (empty when unset), read without the
// lock that Qt's readers share: every request and transfer step asks for a
// few of them from its own thread. The program never changes its own
// environment while it runs; tests do so only between their cases.
QByteArrayView environmentValue(const char *name);

// Data locations. The data folder "Documents/nimbra/nimbraBox" is created
// (owner-only) whenever one of the paths inside it is asked for. Documents is
// the folder the desktop's user folders name, ~/Documents where none is named.
QString getDocumentFilePath();
QString dataFolderPath();
// Where the data folder is, without looking at it or making it: for readers
// that cope with a missing file anyway.
QString dataFolderLocation();
QString getDatabaseFilePath();      // the task database, NDTask.db
QString getDBFilePath();            // the transfer-task database, NDTransferTask.db
QString getVersionPlistPath();      // the downloaded update manifest
QString getLogFilePath();           // a single log file apart from the rolling log
// The folder of the files supplied with the application: the installed one
// beside an installed program, else the source tree's.
QString resourceFolder();
// A file supplied with the application (default.xml, the configuration
// template, Engine.plist, the string tables); null when it is not there.
QString pathForResource(const QString &name);

// The string table of the configured language ("en" or "zh-Hans"), or a null
// text when the configuration selects no language.
QString languageFilePath();
// The text of the key in the configured language; the key itself when the
// table has no entry; a null text when no language is selected.
QString getLocalizedStringBy(const QString &key);
// What the program shows for a key: its text in the configured language, or
// the key itself when the table has no entry or no language is selected, so
// that a label or message is never blank for want of a language.
QString localized(const QString &key);
bool currentLanguageIsEnglish();
// The same for a configuration's language setting already read.
bool languageIsEnglish(const QString &configuredLanguage);
// True unless the user's locale is "zh_CN": the English texts apply.
bool currentSystemLanguage();

// Facts about the running system.
bool connectedToNetwork();
QString MacOSVersionString();
// The version as one integer: every part two digits wide, three parts
// ("10.14.6" -> 101406, "10.9" -> 100900, "11" -> 110000).
qint64 MacOSVersion();
qint64 MacOSVersion(const QString &versionText);
QString projectVersion();
QString bundleVersion();

// True for no value, a null value, and the texts "", "(null)" and "<null>";
// false for every other value, numbers included.
bool IsEmpty(const QVariant &object);
bool IsEmpty(const QString &text);
// The empty text for no value or a null value, else the value as text.
QString checkNullValueForString(const QVariant &object);

// File names: any of \ / : * ? " < > | is forbidden on the server.
bool isIncludeSpecialCharact(const QString &name);
// The kinds that the online editor opens.
bool isIBMDocsPreview(const QString &name);

// Quoting for a single-quoted SQL literal: every "'" doubled. A text that
// IsEmpty() calls empty is returned as it is.
QString ocstringEncode(const QString &text);
QString ocstringDecode(const QString &text);

// Text as UTF-8 bytes (also written to the console log) and back.
QByteArray convertStringToASCIICode(const QString &text);
QString convertASCIIToString(const char *bytes);

} // namespace NDUtil
