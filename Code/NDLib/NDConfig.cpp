#include "NDConfig.h"

#include "NBLog.h"
#include "NDUtilText.h"

#include <QFile>
#include <QMetaProperty>
#include <QSaveFile>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <mutex>

namespace {

const QString ConfigFileName = QStringLiteral("NimbraConfig.xml");
const QString DefaultFileName = QStringLiteral("default.xml");
constexpr char RootElement[] = "IxouhnPosp";

struct XmlDocDeleter { void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); } };
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocDeleter>;

// One setting: its element and the record's property behind it. The order is
// the order in which a save writes the elements.
struct Setting { const char *element; const char *property; };
constexpr Setting Settings[] = {
    {"auto_login_user", "autoLoginUserId"},
    {"server_host", "serverHost"},
    {"updata_url", "updataUrl"},
    {"enterprise_login_url", "enterprise_login_url"},
    {"auto_run", "isAutoRun"},
    {"show_status", "isShowStatus"},
    {"thread_count", "threadCount"},
    {"block_size", "blockSize"},
    {"proxy_type", "proxyType"},
    {"proxy_server", "proxyServer"},
    {"proxy_port", "proxyPort"},
    {"proxy_user", "proxyUser"},
    {"proxy_password", "proxyPassword"},
    {"user_experience", "isUserExperience"},
    {"write_log", "isWriteLog"},
    {"write_log_all", "isWriteLogAll"},
    {"auto_send_log", "isAutoSendLog"},
    {"sync_path", "syncPath"},
    {"delta_time", "deltaTime"},
    {"language", "lang"},
    {"auto_start_task", "autoStartTask"},
    {"exit_alarm", "exitAlarm"},
    {"not_show_auto_start_task_hint", "notshowAutoStartTaskHint"},
    {"not_show_exit_remind_unfinished_task", "notshowExitUnfinisedTask"},
    {"proxyProtocolType", "proxyProtocolType"},
    {"fileCount", "fileCount"},
};

QMetaProperty propertyNamed(const char *name)
{
    const QMetaObject &meta = NDConfigInfoModel::staticMetaObject;
    return meta.property(meta.indexOfProperty(name));
}

// Position after leading white space and an optional sign.
qsizetype skipBlankAndSign(const QString &text, bool *negative)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    *negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        *negative = text.at(i++) == u'-';
    return i;
}

// Leading decimal digits with an optional sign, clamped to 32 bits; 0 when
// there are none ("8 threads" reads as 8, "abc" as 0).
int intValue(const QString &text)
{
    bool negative = false;
    qint64 value = 0;
    for (qsizetype i = skipBlankAndSign(text, &negative); i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            break;
        value = std::min<qint64>(value * 10 + (c - u'0'), qint64(INT_MAX) + 1);
    }
    if (negative)
        return int(std::max<qint64>(-value, INT_MIN));
    return int(std::min<qint64>(value, INT_MAX));
}

// "1", "yes", "true" (any case) and any number other than 0 are true.
bool boolValue(const QString &text)
{
    bool negative = false;
    qsizetype i = skipBlankAndSign(text, &negative);
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const char16_t c = text.at(i).unicode();
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

QString nodeText(xmlNode *node)
{
    xmlChar *content = xmlNodeGetContent(node);
    // An element that is present but holds no text is an empty (not absent) value.
    QString text = content ? QString::fromUtf8(reinterpret_cast<const char *>(content)) : QString();
    xmlFree(content);
    return text.isNull() ? QString(u""_qs) : text;
}

// Parses the text and hands every child element of the root, in document
// order, to apply. False when the text is not a well-formed document.
bool forEachSetting(const QByteArray &text,
                    const std::function<void(const QString &, const QString &)> &apply)
{
    // Readers run on any thread; the parser library must be set up once first.
    static std::once_flag initialised;
    std::call_once(initialised, xmlInitParser);
    XmlDoc doc(xmlReadMemory(text.constData(), int(text.size()), nullptr, "UTF-8",
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc)
        return false;
    xmlNode *root = xmlDocGetRootElement(doc.get());
    if (!root)
        return false;
    for (xmlNode *child = root->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        apply(QString::fromUtf8(reinterpret_cast<const char *>(child->name)), nodeText(child));
    }
    return true;
}

bool applyConfigFile(const QByteArray &text, NDConfigInfoModel &model)
{
    return forEachSetting(text, [&model](const QString &name, const QString &value) {
        NDConfig::setConfig(name, value, model);
    });
}

std::optional<QByteArray> readFile(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

bool writeOwnerOnly(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size())
        return false;
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    return file.commit();
}

// XML 1.0 cannot carry most control characters; a text holding one would make
// the whole file unreadable, so they are left out.
QByteArray xmlSafeUtf8(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 || u == u'\t' || u == u'\n' || u == u'\r')
            safe += c;
    }
    return safe.toUtf8();
}

QString elementText(const NDConfigInfoModel &model, const Setting &setting)
{
    const QVariant value = propertyNamed(setting.property).readOnGadget(&model);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Int:
        return QString::number(value.toInt());
    default:
        return value.toString();
    }
}

QByteArray serialise(const NDConfigInfoModel &model)
{
    XmlDoc doc(xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0")));
    xmlNode *root = xmlNewNode(nullptr, reinterpret_cast<const xmlChar *>(RootElement));
    xmlDocSetRootElement(doc.get(), root);
    for (const Setting &setting : Settings) {
        QString text = elementText(model, setting);
        if (text.isNull() && qstrcmp(setting.element, "proxy_password") == 0)
            text = u""_qs;
        const QByteArray utf8 = xmlSafeUtf8(text);
        // xmlNewTextChild escapes & < > in the content; no content gives an
        // element without text.
        xmlNewTextChild(root, nullptr, reinterpret_cast<const xmlChar *>(setting.element),
                        text.isNull() ? nullptr : reinterpret_cast<const xmlChar *>(utf8.constData()));
    }
    xmlChar *buffer = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc.get(), &buffer, &size, "UTF-8", 1);
    const QByteArray data(reinterpret_cast<const char *>(buffer), size);
    xmlFree(buffer);
    return data;
}

// A user file that cannot be parsed goes aside (unless another reader has
// already replaced it) and the template takes its place.
void setBrokenFileAside(const QString &path, const QByteArray &brokenText, const QByteArray &templateText)
{
    const std::optional<QByteArray> current = readFile(path);
    if (!current || *current != brokenText)
        return;
    const QString aside = path + QStringLiteral(".bad");
    QFile::remove(aside);
    if (!QFile::rename(path, aside)) {
        NBLogError(QStringLiteral("could not keep the broken configuration aside: %1").arg(path));
        return;
    }
    NBLogError(QStringLiteral("configuration could not be read, kept aside as %1").arg(aside));
    writeOwnerOnly(path, templateText);
}

} // namespace

QString NDConfig::configFilePath()
{
    return NDUtil::dataFolderPath() + u'/' + ConfigFileName;
}

void NDConfig::setConfigUrl(const QString &elementName, const QString &value, NDConfigInfoModel &model)
{
    if (elementName != QLatin1String("default_server_host"))
        return;
    model.setDefaultServerUrl(value);
    model.setServerHost(value);
}

void NDConfig::setConfig(const QString &elementName, const QString &value, NDConfigInfoModel &model)
{
    for (const Setting &setting : Settings) {
        if (elementName != QLatin1String(setting.element))
            continue;
        // auto_run is written but never read back.
        if (qstrcmp(setting.element, "auto_run") == 0)
            return;
        const QMetaProperty property = propertyNamed(setting.property);
        switch (property.metaType().id()) {
        case QMetaType::Bool:
            property.writeOnGadget(&model, boolValue(value));
            break;
        case QMetaType::Int:
            property.writeOnGadget(&model, intValue(value));
            break;
        default:
            property.writeOnGadget(&model, value);
        }
        return;
    }
}

namespace {

// What identifies one version of the configuration file: a save replaces the
// file (new inode), an edit in place changes its time or size.
struct FileStamp
{
    quint64 inode = 0;
    qint64 size = -1;
    qint64 seconds = 0;
    qint64 nanoseconds = 0;
    bool operator==(const FileStamp &) const = default;
};

std::optional<FileStamp> stampOf(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileStamp{quint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtim.tv_sec),
                     qint64(info.st_mtim.tv_nsec)};
}

// The last record read from a well-formed file, so that the many readers of
// the configuration (every request reads the server host) parse it only when
// it changed.
struct ParsedConfig
{
    std::mutex mutex;
    QString path;
    std::optional<FileStamp> stamp;
    std::optional<NDConfigInfoModel> model;
};

ParsedConfig &parsedConfig()
{
    static ParsedConfig parsed;
    return parsed;
}

} // namespace

std::optional<NDConfigInfoModel> NDConfig::getInfoFromXMLConfig()
{
    // Every request asks: the look at the file's stamp is the one system
    // call. A missing file or folder is made by the full read below.
    const QString configPath = NDUtil::dataFolderLocation() + u'/' + ConfigFileName;
    const std::optional<FileStamp> stamp = stampOf(configPath);
    ParsedConfig &parsed = parsedConfig();
    {
        std::lock_guard lock(parsed.mutex);
        if (stamp && parsed.model && parsed.path == configPath && parsed.stamp == stamp)
            return parsed.model;
    }
    std::optional<NDConfigInfoModel> model = readInfoFromXMLConfig();
    // Only a file that parsed as it stands is remembered; a broken or missing
    // one is read again next time.
    if (model && stamp && stampOf(configPath) == stamp) {
        std::lock_guard lock(parsed.mutex);
        parsed.path = configPath;
        parsed.stamp = stamp;
        parsed.model = model;
    }
    return model;
}

std::optional<NDConfigInfoModel> NDConfig::readInfoFromXMLConfig()
{
    const std::optional<QByteArray> defaults = readFile(NDUtil::pathForResource(DefaultFileName));
    if (!defaults)
        return std::nullopt;

    NDConfigInfoModel model;
    forEachSetting(*defaults, [&model](const QString &name, const QString &value) {
        setConfigUrl(name, value, model);
    });

    const QString path = configFilePath();
    std::optional<QByteArray> text = readFile(path);
    if (!text) {
        const std::optional<QByteArray> templateText = readFile(NDUtil::pathForResource(ConfigFileName));
        if (!templateText || (!QFile::exists(path) && !writeOwnerOnly(path, *templateText))) {
            NBLogError(QStringLiteral("configuration file missing and not created: %1").arg(path));
            return std::nullopt;
        }
        text = readFile(path);
        if (!text)
            return std::nullopt;
    }

    if (applyConfigFile(*text, model))
        return model;

    const std::optional<QByteArray> templateText = readFile(NDUtil::pathForResource(ConfigFileName));
    if (templateText) {
        setBrokenFileAside(path, *text, *templateText);
        applyConfigFile(*templateText, model);
    }
    return model;
}

bool NDConfig::saveConfigInfo(const NDConfigInfoModel &model)
{
    const QString path = configFilePath();
    if (!writeOwnerOnly(path, serialise(model))) {
        NBLogError(QStringLiteral("configuration not saved: %1").arg(path));
        return false;
    }
    return true;
}
