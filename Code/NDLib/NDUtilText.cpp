#include "NDUtilText.h"

#include "NBLog.h"
#include "NDConfig.h"
#include "NDTransferDefines.h"
#include "NDUtilJson.h"
#include "Reachability.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>

#include <array>
#include <cstdlib>
#include <optional>

#include <sys/stat.h>

namespace {

// Creates one folder owner-only; an existing folder is left as it is.
void makeOwnerOnlyFolder(const QString &path)
{
    ::mkdir(QFile::encodeName(path).constData(), 0700);
}

// A language setting of the configuration: 0 follows the system, 1
// Simplified Chinese, 2 English. An empty one counts as 0.
int languageSetting(const QString &configured)
{
    const QString lang = configured.trimmed();
    // Its leading integer: "2" and "2 " alike.
    qsizetype end = lang.startsWith(u'-') || lang.startsWith(u'+') ? 1 : 0;
    while (end < lang.size() && lang.at(end).unicode() >= u'0' && lang.at(end).unicode() <= u'9')
        ++end;
    return lang.left(end).toInt();
}

// The language setting of the configuration, read afresh; without a
// configuration it counts as 0.
int configuredLanguage()
{
    const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    return languageSetting(config ? config->lang() : QString());
}

// The locale the user runs the program in ("zh_CN", "en_US"...), read from the
// environment in the order the C library uses, so a change of it is seen.
// Every request asks (for its language): each thread keeps the last answer
// for as long as the three variables stay the same.
QString currentLocaleIdentifier()
{
    static constexpr const char *variables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    struct Known
    {
        std::array<QByteArray, 3> values;
        QString identifier;
    };
    thread_local std::optional<Known> known;
    std::array<QByteArrayView, 3> values;
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = NDUtil::environmentValue(variables[i]);
    if (known && std::equal(values.begin(), values.end(), known->values.begin()))
        return known->identifier;
    const auto identify = [&values] {
        for (const QByteArrayView raw : values) {
            if (raw.isEmpty())
                continue;
            const QString value = QString::fromLocal8Bit(raw).section(u'.', 0, 0).section(u'@', 0, 0);
            if (value == QLatin1String("C") || value == QLatin1String("POSIX"))
                return QStringLiteral("en_US_POSIX");
            return QLocale(value).name();
        }
        return QLocale::system().name();
    };
    known = Known{{values[0].toByteArray(), values[1].toByteArray(), values[2].toByteArray()}, identify()};
    return known->identifier;
}

// The string table a language setting selects ("en" or "zh-Hans"); null for a
// setting that names no language.
QString languageTableName(int setting)
{
    switch (setting) {
    case 2: return QStringLiteral("en");
    case 1: return QStringLiteral("zh-Hans");
    case 0:
        return currentLocaleIdentifier() == QLatin1String("zh_CN") ? QStringLiteral("zh-Hans") : QStringLiteral("en");
    default: return {};
    }
}

// The string tables never change while the program runs: each is parsed once.
QVariantMap stringTable(const QString &path)
{
    static QMutex mutex;
    static QHash<QString, QVariantMap> tables;
    const QMutexLocker lock(&mutex);
    auto found = tables.constFind(path);
    if (found != tables.cend())
        return *found;
    QVariantMap table;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        table = QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
    tables.insert(path, table);
    return table;
}

QString appFolderIn(const QString &documents)
{
    return documents + QStringLiteral("/nimbra");
}

QString dataFolderIn(const QString &documents)
{
    return appFolderIn(documents) + QStringLiteral("/nimbraBox");
}

} // namespace

namespace NDUtil {

QString ErrorDescription(qint64 code, const QString &defaultMessage)
{
    switch (code) {
    case NDTransferErrorNetworkUnavailable: return getLocalizedStringBy(QStringLiteral("Network Unavailable"));
    case NDTransferErrorRequestTimeout: return getLocalizedStringBy(QStringLiteral("Request timeout"));
    case NDTransferErrorPermissionDenied: return getLocalizedStringBy(QStringLiteral("Permission Denied"));
    case NDTransferErrorLocalSpace: return getLocalizedStringBy(QStringLiteral("Insufficent local space"));
    case NDTransferErrorRemoteSpace: return getLocalizedStringBy(QStringLiteral("Insufficent remote space"));
    case NDTransferErrorLocalFileNotFound: return getLocalizedStringBy(QStringLiteral("Local file not found"));
    case NDTransferErrorRemoteFileNotFound: return getLocalizedStringBy(QStringLiteral("Remote file not found"));
    case NDTransferErrorOther: return getLocalizedStringBy(QStringLiteral("Error"));
    default: return defaultMessage.isNull() ? QString(u""_qs) : defaultMessage;
    }
}

QByteArrayView environmentValue(const char *name)
{
    return QByteArrayView(std::getenv(name));
}

QString getDocumentFilePath()
{
    // The folder the desktop names (XDG user folders), so that a desktop in
    // another language keeps the data in its own Documents folder. Reading it
    // means reading the user-folders file, and the engine asks for every file
    // it writes: the answer is kept for as long as the home and configuration
    // folders stay the same. Each thread keeps its own, so that the transfer
    // threads asking at once share no lock.
    struct Cached
    {
        QByteArray home;
        QByteArray configHome;
        QString folder;
    };
    thread_local std::optional<Cached> cached;
    const QByteArrayView home = environmentValue("HOME");
    const QByteArrayView configHome = environmentValue("XDG_CONFIG_HOME");
    if (cached && cached->home == home && cached->configHome == configHome)
        return cached->folder;
    const QString named = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = named.isEmpty() ? QDir::homePath() + QStringLiteral("/Documents") : QDir::cleanPath(named);
    cached = Cached{home.toByteArray(), configHome.toByteArray(), folder};
    return folder;
}

QString dataFolderLocation()
{
    return dataFolderIn(getDocumentFilePath());
}

QString dataFolderPath()
{
    const QString documents = getDocumentFilePath();
    const QString folder = dataFolderIn(documents);
    if (!QFileInfo(folder).isDir()) {
        QDir().mkpath(documents);
        makeOwnerOnlyFolder(appFolderIn(documents));
        makeOwnerOnlyFolder(folder);
    }
    return folder;
}

QString getDatabaseFilePath()
{
    return dataFolderPath() + QStringLiteral("/NDTask.db");
}

QString getDBFilePath()
{
    return dataFolderPath() + QStringLiteral("/NDTransferTask.db");
}

QString getVersionPlistPath()
{
    return dataFolderPath() + QStringLiteral("/nimbrabox_version.xml");
}

QString getLogFilePath()
{
    return dataFolderPath() + QStringLiteral("/Nimbra_391.log");
}

QString resourceFolder()
{
    // An installed program finds its resources beside its own folder; a
    // program run from the build tree finds none there and uses the sources'.
    static const QString folder = [] {
        const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        if (!program.isEmpty()) {
            const QString installed =
                QDir::cleanPath(QFileInfo(program).path() + QStringLiteral("/" NIMBRA_INSTALLED_RESOURCES_FROM_BIN));
            if (QFileInfo(installed).isDir())
                return installed;
        }
        return QStringLiteral(NIMBRA_RESOURCES_DIR);
    }();
    return folder;
}

QString pathForResource(const QString &name)
{
    const QString path = resourceFolder() + u'/' + name;
    return QFileInfo::exists(path) ? path : QString();
}

QString languageFilePath()
{
    const QString name = languageTableName(configuredLanguage());
    if (name.isNull())
        return {};
    return pathForResource(QStringLiteral("strings/%1.json").arg(name));
}

QString getLocalizedStringBy(const QString &key)
{
    const QString path = languageFilePath();
    if (path.isNull())
        return {};
    const QVariant text = stringTable(path).value(key);
    return text.typeId() == QMetaType::QString ? text.toString() : key;
}

QString localized(const QString &key)
{
    const QString text = getLocalizedStringBy(key);
    return text.isNull() ? key : text;
}

bool currentLanguageIsEnglish()
{
    const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    return languageIsEnglish(config ? config->lang() : QString());
}

bool languageIsEnglish(const QString &configuredLanguage)
{
    // Every request asks: decided without making the table's path each time.
    // The tables are files of the installation and stay where they are.
    static const bool tableFound = !pathForResource(QStringLiteral("strings/en.json")).isNull();
    return tableFound && languageTableName(languageSetting(configuredLanguage)) == QLatin1String("en");
}

bool currentSystemLanguage()
{
    return currentLocaleIdentifier() != QLatin1String("zh_CN");
}

bool connectedToNetwork()
{
    return Reachability::shared().isReachable();
}

QString MacOSVersionString()
{
    // Read once: every request's client identification carries it, and the
    // system reads a file each time it is asked.
    static const QString version = QSysInfo::productVersion();
    return version;
}

qint64 MacOSVersion()
{
    return MacOSVersion(MacOSVersionString());
}

qint64 MacOSVersion(const QString &versionText)
{
    QStringList parts = versionText.split(u'.');
    while (parts.size() < 3)
        parts << QStringLiteral("00");
    for (QString &part : parts) {
        if (part.size() == 1)
            part.prepend(u'0');
    }
    const QString joined = parts.join(QString());
    qsizetype digits = 0;
    while (digits < joined.size() && joined.at(digits).isDigit() && joined.at(digits).unicode() < 128)
        ++digits;
    return joined.left(digits).toLongLong();
}

QString projectVersion()
{
    return QCoreApplication::applicationVersion();
}

QString bundleVersion()
{
    return QCoreApplication::applicationVersion();
}

bool IsEmpty(const QString &text)
{
    return text.isEmpty() || text == QLatin1String("(null)") || text == QLatin1String("<null>");
}

bool IsEmpty(const QVariant &object)
{
    if (!object.isValid() || object.isNull())
        return true;
    if (object.typeId() != QMetaType::QString)
        return false;
    return IsEmpty(object.toString());
}

QString checkNullValueForString(const QVariant &object)
{
    if (!object.isValid() || object.isNull())
        return u""_qs;
    switch (object.typeId()) {
    case QMetaType::Bool:
        return object.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return dictionaryToString(object);
    default:
        return object.toString();
    }
}

bool isIncludeSpecialCharact(const QString &name)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    for (const QChar c : name) {
        if (forbidden.contains(c))
            return true;
    }
    return false;
}

bool isIBMDocsPreview(const QString &name)
{
    static const QStringList kinds{QStringLiteral("pptx"), QStringLiteral("ppt"), QStringLiteral("doc"),
                                   QStringLiteral("docx"), QStringLiteral("xlsx"), QStringLiteral("xls")};
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    return kinds.contains(name.mid(dot + 1).toLower());
}

QString ocstringEncode(const QString &text)
{
    if (IsEmpty(text))
        return text;
    QString encoded = text;
    return encoded.replace(u'\'', QStringLiteral("''"));
}

QString ocstringDecode(const QString &text)
{
    return text;
}

QByteArray convertStringToASCIICode(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    NBLogDebug(text);
    return bytes;
}

QString convertASCIIToString(const char *bytes)
{
    return bytes ? QString::fromUtf8(bytes) : QString();
}

} // namespace NDUtil
