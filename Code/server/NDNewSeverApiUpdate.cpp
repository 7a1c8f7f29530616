// The update check, the installer download and the statistics beacon: server
// exchanges outside the "/v2" operation set.

#include "NDNewSeverApi.h"

#include "AlertPresenter.h"
#include "NDDictionaryHelper.h"
#include "NDGuarded.h"
#include "NDPropertyList.h"
#include "NDServerTrust.h"
#include "NDUpdatePackage.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"
#include "SessionParam.h"
#include "Workspace.h"

#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

namespace {

const QString ManifestPath = QStringLiteral("/client/apple/mac/nimbrabox_version.plist");

// A deployment value; deployments set their own with setStatisticsEndpoint().
NDGuarded<QString> s_statisticsEndpoint(QStringLiteral("https://stats.nimbrabox.example/st.gif"));

NDGuarded<NDUpdatePackage::Handler> s_packageHandler;

using NDUtil::localized;

// Shown on the main thread, from the manifest download's completion.
void offerUpdate(const QByteArray &data, bool isTip)
{
    if (data.isEmpty())
        return;
    // Read in memory; an unreadable manifest counts as "not newer". The
    // manifest is published as XML: the binary form, whose shared objects can
    // make a small file decode huge, is not taken from the network.
    const std::optional<QVariant> root = NDPropertyList::readXml(data);
    const QVariantMap manifest = root ? root->toMap() : QVariantMap();
    const QString available = NDScalar::fromVariant(manifest.value(QStringLiteral("bundleVersion"))).toText();
    const bool newer = !available.isEmpty() && NDUtil::compareVersion(available, NDUtil::bundleVersion());

    AlertRequest alert;
    alert.messageText = localized(QStringLiteral("Alert"));
    alert.style = AlertRequest::Informational;
    if (!newer) {
        if (!isTip)
            return;
        alert.informativeText = localized(QStringLiteral("The current is the latest version"));
        alert.buttons = {localized(QStringLiteral("OK"))};
        AlertPresenter::shared().present(alert);
        return;
    }
    alert.informativeText = localized(QStringLiteral("Whether you have new version can be used, now look at?"));
    alert.buttons = {localized(QStringLiteral("Yes")), localized(QStringLiteral("No"))};
    if (AlertPresenter::shared().present(alert) != 0)
        return;
    // A package is downloaded only when its digest is known, so that what is
    // kept can be checked; otherwise the user is sent to the update page.
    if (const std::optional<NDUpdatePackage> package = NDUpdatePackage::fromManifest(manifest)) {
        if (const NDUpdatePackage::Handler handler = NDUpdatePackage::handler()) {
            handler(*package);
            return;
        }
    }
    const QString page = NDScalar::fromVariant(manifest.value(QStringLiteral("updatePage"))).toText();
    // The workspace opens only http and https addresses.
    Workspace::shared().openUrl(QUrl(page.isEmpty() ? NDServerTrust::configuredServer() : page, QUrl::TolerantMode));
}

} // namespace

std::optional<NDUpdatePackage> NDUpdatePackage::fromManifest(const QVariantMap &manifest)
{
    const QString url = NDScalar::fromVariant(manifest.value(QStringLiteral("url"))).toText().trimmed();
    const QString digest = NDScalar::fromVariant(manifest.value(QStringLiteral("sha256"))).toText().trimmed().toLower();
    static const QRegularExpression Hex(QStringLiteral("^[0-9a-f]{64}$"));
    if (url.isEmpty() || !Hex.match(digest).hasMatch())
        return std::nullopt;
    return NDUpdatePackage{QUrl(url, QUrl::TolerantMode), digest};
}

void NDUpdatePackage::setHandler(Handler handler)
{
    s_packageHandler.set(std::move(handler));
}

NDUpdatePackage::Handler NDUpdatePackage::handler()
{
    return s_packageHandler.get();
}

void NDNewSeverApi::checkVersionWithTip(bool tip)
{
    versionUpdateWithHost(QString(), ManifestPath, tip);
}

void NDNewSeverApi::versionUpdateWithHost(const QString &, const QString &url, bool isTip)
{
    const NDHttpClient::Ptr http = NDHttpClient::initWithHost(m_host, 0, url, QStringLiteral("GET"), {}, sessionid());
    http->request().request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // A failed fetch shows nothing, even when the user asked for the check.
    http->downloadProgress(
        nullptr, [isTip](const NDHttpClient::Ptr &, const QByteArray &data) { offerUpdate(data, isTip); }, nullptr);
}

NDHttpClient::Ptr NDNewSeverApi::downloadNimbraboxApp(
    const QString &host, const QString &url, NDHttpClient::ProgressBlock progress,
    std::function<void(const NDHttpClient::Ptr &, const QByteArray &)> success, FailureBlock failure)
{
    const NDHttpClient::Ptr http = NDHttpClient::initWithHost(host, 0, url, QStringLiteral("GET"), {}, sessionid());
    // A package, not a JSON answer: it is held in memory whole.
    http->request().answerLimit = NDURLRequest::DefaultAnswerLimit;
    http->downloadProgress(std::move(progress), std::move(success), std::move(failure));
    return http;
}

QString NDNewSeverApi::statisticsEndpoint()
{
    return s_statisticsEndpoint.get();
}

void NDNewSeverApi::setStatisticsEndpoint(const QString &url)
{
    s_statisticsEndpoint.set(url);
}

void NDNewSeverApi::recordAction(const QString &action, const QString &category, const QString &content)
{
    const std::optional<NDUserInfo> user = SessionParam::loginUser();
    const auto text = [](const QString &value) { return value.isNull() ? QStringLiteral("") : value; };
    const QVariantMap params{{QStringLiteral("ac"), text(action)},
                             {QStringLiteral("ca"), text(category)},
                             {QStringLiteral("co"), text(content)},
                             {QStringLiteral("uid"), user ? text(user->uid) : QStringLiteral("")},
                             {QStringLiteral("aid"), user ? text(user->accountId) : QStringLiteral("")}};
    const QString endpoint = statisticsEndpoint();
    const NDHttpClient::Ptr http =
        NDHttpClient::initWithHost(endpoint, 0, QString(), QStringLiteral("GET"), params, QString());
    // Whatever host the endpoint names, the beacon never carries the request
    // token: its address is the endpoint and the labels alone.
    const QString query = NDHttpClient::HTTPBodyWithParameters(params);
    http->request().request.setUrl(
        QUrl(endpoint + (endpoint.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + query,
             QUrl::TolerantMode));
    http->sendRequest([](const HttpResponse &) {});
}

QString NDNewSeverApi::clientAgent()
{
    return NDHttpClient::clientAgent();
}

QNetworkReply *NDNewSeverApi::openDownload(const QUrl &url)
{
    // The client builds the cookie for the address itself: only the
    // service's own origin receives the session.
    const QString session = SessionParam::sessionId();
    const NDHttpClient::Ptr client =
        NDHttpClient::initWithHost(url.toString(), 0, QString(), QStringLiteral("GET"), QVariant(), session);
    client->request().request.setUrl(url);
    client->setCookieWithSession(session);
    client->request().request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    return NDHttpClient::send(client->request());
}
