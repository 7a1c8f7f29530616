#include "NDSessionManager.h"

#include "NBLog.h"
#include "NDHttpClient.h"
#include "NDUtilText.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

namespace {

const char CancelledProperty[] = "ndCancelledByCaller";
const QByteArray P12Passphrase = QByteArrayLiteral("big_cabinets");

NDSessionManager *s_instance = nullptr;

void stopSession()
{
    if (!s_instance)
        return;
    QThread *thread = s_instance->getSessionManager()->thread();
    thread->quit();
    thread->wait();
}

} // namespace

std::optional<QVariantMap> NDSessionAnswer::object() const
{
    const QVariant json = NDHttpClient::getJsonData(body);
    if (json.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return json.toMap();
}

NDSessionManager &NDSessionManager::sessionManagerInstance()
{
    static NDSessionManager *instance = [] {
        s_instance = new NDSessionManager;
        qAddPostRoutine(stopSession);
        return s_instance;
    }();
    return *instance;
}

NDSessionManager::NDSessionManager()
    : m_thread(new QThread)
    , m_context(new QObject)
{
    m_thread->setObjectName(QStringLiteral("NDSessionManager"));
    m_context->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread->start();
}

QObject *NDSessionManager::getSessionManager(qint32) const
{
    return m_context;
}

void NDSessionManager::perform(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

void NDSessionManager::performAfter(int milliseconds, std::function<void()> work)
{
    perform([this, milliseconds, work = std::move(work)]() mutable {
        QTimer::singleShot(milliseconds, m_context, std::move(work));
    });
}

bool NDSessionManager::isCurrent() const
{
    return QThread::currentThread() == m_thread;
}

QNetworkReply *NDSessionManager::send(const NDURLRequest &request)
{
    Q_ASSERT(isCurrent());
    NDURLRequest outgoing = request;
    if (outgoing.url().scheme() == QLatin1String("https")) {
        if (const std::optional<NDClientIdentity> identity = clientIdentity()) {
            QSslConfiguration ssl = outgoing.request.sslConfiguration();
            ssl.setLocalCertificate(identity->certificate);
            ssl.setPrivateKey(identity->privateKey);
            ssl.setLocalCertificateChain(QList<QSslCertificate>{identity->certificate} + identity->chain);
            outgoing.request.setSslConfiguration(ssl);
        }
    }
    return NDHttpClient::send(outgoing);
}

QNetworkReply *NDSessionManager::dataTask(const NDURLRequest &request,
                                          std::function<void(const NDSessionAnswer &)> completion)
{
    QNetworkReply *reply = send(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, completion = std::move(completion)] {
        reply->deleteLater();
        NDSessionAnswer answer;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError error = reply->error();
        const bool transportFailure =
            (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) || !status.isValid();
        if (transportFailure) {
            answer.error = NDNetworkError::fromReply(error == QNetworkReply::NoError ? QNetworkReply::ProtocolFailure
                                                                                     : error,
                                                     reply->errorString(), isCancelledByCaller(reply));
        } else {
            answer.hasResponse = true;
            answer.statusCode = status.toInt();
            answer.body = reply->readAll();
        }
        completion(answer);
    });
    return reply;
}

void NDSessionManager::cancel(QNetworkReply *reply)
{
    if (!reply)
        return;
    reply->setProperty(CancelledProperty, true);
    reply->abort();
}

bool NDSessionManager::isCancelledByCaller(const QNetworkReply *reply)
{
    return reply && reply->property(CancelledProperty).toBool();
}

int NDSessionManager::extractP12Data(const QByteArray &p12, NDClientIdentity *identity)
{
    QByteArray bytes = p12;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return -1;
    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> chain;
    if (!QSslCertificate::importPkcs12(&buffer, &key, &certificate, &chain, P12Passphrase) || certificate.isNull())
        return -1;
    if (identity)
        *identity = NDClientIdentity{certificate, key, chain};
    return 0;
}

std::optional<NDClientIdentity> NDSessionManager::clientIdentity()
{
    static const std::optional<NDClientIdentity> identity = []() -> std::optional<NDClientIdentity> {
        const QString path = NDUtil::pathForResource(QStringLiteral("client.p12"));
        if (path.isNull())
            return std::nullopt;
        QFile file(path);
        NDClientIdentity loaded;
        if (!file.open(QIODevice::ReadOnly) || extractP12Data(file.readAll(), &loaded) != 0) {
            NBLogError(QStringLiteral("client.p12 cannot be read; requests go out without a client certificate"));
            return std::nullopt;
        }
        return loaded;
    }();
    return identity;
}
