/*
 * Builds preview page addresses, the cookie header text, simple GET and POST requests, and JSON
 * conversions for the client. The preview builders put an address together from pieces that are
 * already escaped: esc for the fixed parts and the tail, enc for paths. Most state comes from
 * elsewhere, namely the configured server, the session and the configuration file, and is read
 * when a function is called.
 */
#include "NDUtilWeb.h"

#include "MainThread.h"
#include "NBLog.h"
#include "NDConfig.h"
#include "NDCookieStore.h"
#include "NDHttpClient.h"
#include "NDNewSeverApiForm.h"
#include "NDPrivilege.h"
#include "NDServerTrust.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"
#include "NDUtilUrl.h"
#include "Reachability.h"
#include "SessionParam.h"

#include <QJsonDocument>
#include <QSet>
#include <QUrl>

using ApiForm::textOrEmpty;

namespace {

QString serverHost()
{
    return NDServerTrust::configuredServer();
}

// For whole address pieces: separators such as ? & = and # stay. It must not run over text that
// enc has already treated, because % is escaped too and "%20" would become "%2520".
QString esc(const QString &text)
{
    return NDUtil::stringByAddingPercentEscapes(text);
}

// For a single value inside an address: & ? and # are escaped as well, so a path such as "/a&b"
// becomes "/a%26b" and does not end its parameter early.
QString enc(const QString &text)
{
    return NDUtil::stringByURLEncodingStringParameter(text);
}

QString csrfToken()
{
    return SessionParam::csrfToken();
}

// The last component of a server path and the path without it ("/a/b" ->
// "b" and "/a"; "/b" -> "b" and "/").
QString lastComponent(const QString &path)
{
    QString trimmed = path;
    // The size test leaves a lone "/" standing, so the root yields an empty last component.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QString parentPath(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    // A name without any slash has no parent, and the result is a null string; the root is its own
    // parent.
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : trimmed.left(slash);
}

QString extensionOf(const QString &path)
{
    const QString name = lastComponent(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place does not start an extension: ".profile" gives none, while "a.tar.GZ"
    // gives "gz".
    return dot > 0 ? name.mid(dot + 1).toLower() : QString();
}

// The router tail after the path; the last item names the token or the neid.
QString routerTail(const Entry &entry, const QString &lastKey, const QString &lastValue)
{
    // All values are filled in by one arg call, so a value that itself contains "%1" is not
    // substituted again.
    return esc(QStringLiteral("&rev=%1&hash=%2&path_type=%3&from=%4&prefix_neid=%5&%6=%7")
                   .arg(textOrEmpty(entry.rev), textOrEmpty(entry.fileHash), textOrEmpty(entry.path_type),
                        textOrEmpty(entry.from), textOrEmpty(entry.prefix_neid), lastKey, lastValue));
}

QString routerHead(const QString &type)
{
    // Here arg applies to the literal alone, before the host is joined in front, so a percent sign
    // in the host is left out of the substitution.
    return esc(serverHost() + QStringLiteral("/v2/preview_router?type=%1&root=databox&path=").arg(type));
}

// The page address followed by the pretty-printed JSON of the non-empty values.
QString pageWithJson(const QString &page, const QList<QPair<QString, NDScalar>> &values,
                     const QVariantMap &fixed = {})
{
    // Starts from the fixed pairs, so a non-empty value with the same key replaces one. Values go
    // in by their text form, which makes a numeric neid a JSON string.
    QVariantMap object = fixed;
    for (const auto &[key, value] : values) {
        if (!value.isEmpty())
            object.insert(key, value.toText());
    }
    return esc(serverHost() + page) + esc(NDUtil::dictionaryToString(object));
}

} // namespace

namespace NDUtil {

QString stringByAddingPercentEscapes(const QString &text)
{
    static const QByteArray kept = QByteArrayLiteral("!#$&'()*+,-./:;=?@[]_~");
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(kept));
}

QString preview_router(const Entry &entry, const QString &type)
{
    // The path is encoded on its own between two escaped pieces; escaping the joined string would
    // encode its percent signs twice.
    return routerHead(type) + enc(textOrEmpty(entry.path)) + routerTail(entry, QStringLiteral("S"), csrfToken());
}

QString previewFile(const Entry &entry)
{
    return preview_router(entry, QStringLiteral("doc"));
}

// Unlike the one-argument form, the tail ends with the item's neid instead of the CSRF token. The
// "docs" type needs both the flag and a path that isIBMDocsPreview accepts; otherwise "doc" is
// used.
QString previewFile(const Entry &entry, bool isIBMDOCS)
{
    const bool docs = isIBMDOCS && isIBMDocsPreview(textOrEmpty(entry.path));
    return routerHead(docs ? QStringLiteral("docs") : QStringLiteral("doc")) + enc(textOrEmpty(entry.path))
        + routerTail(entry, QStringLiteral("neid"), textOrEmpty(entry.neid));
}

// Kind 3 gives the "doc" router, 2 the CAD page and 1 the "docs" router. Any other kind, or kind 1
// with an unsuitable path, gives an empty address, which callers must expect.
QString previewUrl(int kind, const Entry &entry)
{
    switch (kind) {
    case 3:
        return preview_router(entry, QStringLiteral("doc"));
    case 2:
        return cadUrl(entry);
    case 1:
        if (!isIBMDocsPreview(textOrEmpty(entry.path)))
            return QStringLiteral("");
        return preview_router(entry, QStringLiteral("docs"));
    default:
        return QStringLiteral("");
    }
}

QString cadPreviewFile(const Entry &entry)
{
    return previewUrl(2, entry);
}

QString cadUrl(const Entry &entry)
{
    return pageWithJson(QStringLiteral("/js/module/preview/preview_cad_doc/preview_iframe_cad.html?"),
                        {{QStringLiteral("path"), entry.path},
                         {QStringLiteral("path_type"), entry.path_type},
                         {QStringLiteral("neid"), entry.neid},
                         {QStringLiteral("rev"), entry.rev}});
}

QString preview3DFile(const Entry &entry)
{
    // With no byte count the size stays absent and pageWithJson drops it; a numeric count of 0 is
    // not empty, so it is still formatted and sent.
    const NDScalar size = entry.bytes.isEmpty() ? NDScalar() : NDScalar(resultSizeForBytes(entry.bytes.toLongLong()));
    return pageWithJson(QStringLiteral("/js/module/preview/preview_3d/preview_3d.html?"),
                        {{QStringLiteral("path"), entry.path},
                         {QStringLiteral("path_type"), entry.path_type},
                         {QStringLiteral("neid"), entry.neid},
                         {QStringLiteral("size"), size}},
                        QVariantMap{{QStringLiteral("type_icon"), QStringLiteral("three_d")}});
}

QString previewCAD(const Entry &entry)
{
    return serverHost() + QStringLiteral("/view/preview/preview_cad.html?neid=") + textOrEmpty(entry.neid);
}

QString previewFileIsOnlyIBMDOCS(const Entry &entry)
{
    return serverHost() + QStringLiteral("/view/preview/EditByNimbraDocs.html?neid=") + textOrEmpty(entry.neid);
}

// Addresses the folder's image list with one image as the current one: for "/p/a b.png" the path
// is "/p" and cur is "a%20b.png". The middle piece must therefore end with "&cur=", since the file
// name follows it directly.
QString previewImage(const Entry &entry, const QString &orderBy, long listCount)
{
    const QString path = textOrEmpty(entry.path);
    const QString middle =
        QStringLiteral("&path_type=%1&S=%2&from=%3&prefix_neid=%4&neid=%5&offset=0&limit=%6&orderby=%7"
                       "&storageUrl=%8&cur=")
            .arg(textOrEmpty(entry.path_type), csrfToken(), textOrEmpty(entry.from), textOrEmpty(entry.prefix_neid),
                 textOrEmpty(entry.neid), QString::number(listCount), orderBy, serverHost());
    return esc(serverHost() + QStringLiteral("/view/thumb/thumbs.html?path=")) + enc(parentPath(path)) + esc(middle)
        + enc(lastComponent(path)) + QStringLiteral("&sort=asc") + QStringLiteral("&language=")
        + (currentLanguageIsEnglish() ? QStringLiteral("en") : QStringLiteral("zh"));
}

bool isSuitPreviewWithEntry(const Entry &entry)
{
    static const QSet<QString> kinds{QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("xls"),
                                     QStringLiteral("xlsx"), QStringLiteral("ppt"), QStringLiteral("pptx"),
                                     QStringLiteral("pdf"), QStringLiteral("png"), QStringLiteral("jpg"),
                                     QStringLiteral("jpeg"), QStringLiteral("gif"), QStringLiteral("dwg")};
    // The set holds lower-case names only, which works because extensionOf lowers its result.
    return kinds.contains(extensionOf(textOrEmpty(entry.path)));
}

bool canOnlineEditWithEntry(const Entry &entry)
{
    const qint32 mode = NDPrivilege::accessModeWithEntry(entry);
    // Editing reads the file and writes it back, so both rights are required. A lock_uid that is
    // absent or reads as 0 counts as unlocked.
    return isIBMDocsPreview(textOrEmpty(entry.path)) && NDPrivilege::canDownload(mode) && NDPrivilege::canUpload(mode)
        && entry.lock_uid.toLongLong() == 0;
}

void getNewSession()
{
    // Only the stored language cookies are removed; the session id is left as it is.
    NDCookieStore::shared().deleteCookiesNamed(QStringLiteral("language"));
}

QString getCookie()
{
    QString cookie;
    const QString session = SessionParam::sessionId();
    // Without a session the pair is left out entirely, and the text begins with the language.
    if (!session.isEmpty())
        cookie = QStringLiteral("X-NIMBRA-SESS-ID=") + NDHttpClient::cleanHeaderValue(session) + QLatin1Char(';');
    cookie += currentLanguageIsEnglish() ? QStringLiteral("language=en;") : QStringLiteral("language=zh;");
    return cookie + QStringLiteral("Client-Agent=") + NDHttpClient::clientAgent();
}

// The result is the subscription's token, not a reachability status; statuses arrive through the
// callback as integers.
int isNetWorkReachable(std::function<void(int)> callback)
{
    Reachability &reachability = Reachability::shared();
    const int token = reachability.subscribe([callback = std::move(callback)](Reachability::Status status) {
        // Calling an empty std::function would throw, so a missing callback is skipped.
        if (!callback)
            return;
        if (isMainThread())
            callback(int(status));
        else
            runOnMain([callback, status] { callback(int(status)); });
    });
    // Started after subscribing, so that a status reported as watching begins can already reach
    // the callback.
    reachability.startWatching();
    return token;
}

// Joins the text pairs as they stand, without escaping: a map with a "1" and b "x" gives
// "a=1&b=x". Values of other types are left out.
QString HTTPBodyWithParameters(const QVariant &params)
{
    QStringList items;
    forEachTextParameter(params, [&items](const QString &key, const QString &value) {
        items.append(key + QLatin1Char('=') + value);
    });
    return items.join(QLatin1Char('&'));
}

NDURLRequest HTTPGETRequestForURL(const QString &path, const QVariant &params, const QString &baseUrl)
{
    // An invalid variant means no query at all; a valid but empty map still adds a bare "?".
    const QString query = params.isValid() ? QLatin1Char('?') + HTTPBodyWithParameters(params) : QString();
    NDURLRequest request;
    request.request.setUrl(QUrl(esc(baseUrl + QLatin1Char('/') + path + query), QUrl::TolerantMode));
    request.method = "GET";
    request.setTimeoutInterval(60000);
    return request;
}

NDURLRequest HTTPPOSTRequestForURL(const QString &path, const QVariant &params, const QString &baseUrl)
{
    NDURLRequest request;
    request.request.setUrl(QUrl(baseUrl, QUrl::TolerantMode).resolved(QUrl(esc(path), QUrl::TolerantMode)));
    request.method = "POST";
    request.body = HTTPBodyWithParameters(params).toUtf8();
    request.setHeader("Content-Type", "multipart/form-data; boundary=----------V2ymHFg03ehbqgZCaKO6jy");
    request.setTimeoutInterval(60000);
    return request;
}

int currentLanguage()
{
    const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    // A missing configuration and a text without a leading number both give 0.
    return config ? NDScalar(config->lang().trimmed()).toInt() : 0;
}

std::optional<QString> jsonStringFromData(const QVariant &object)
{
    const int type = object.typeId();
    // A JSON document holds an object or an array at its top, so other types, a QStringList
    // included, give nullopt.
    if (type != QMetaType::QVariantMap && type != QMetaType::QVariantList)
        return std::nullopt;
    return QString::fromUtf8(QJsonDocument::fromVariant(object).toJson(QJsonDocument::Compact));
}

QVariant jsonObjectFromJson(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A failed parse is logged and gives an invalid variant, so callers can tell it from an empty
    // map or list.
    if (error.error != QJsonParseError::NoError) {
        NBLogWarning(QStringLiteral("jsonValueDecoded error: %1").arg(error.errorString()));
        return {};
    }
    return document.toVariant();
}

} // namespace NDUtil
