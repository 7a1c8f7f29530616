#pragma once

#include "AccountStore.h"
#include "IncomingBlock.h"
#include "Outcome.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QStringList>
#include <httplib.h>
#include <memory>
#include <optional>

// One request and its answer as the routes see it: the raw and decoded path,
// the query and form items (percent-decoded, "+" kept as it is), cookies, and
// the signed-in user once the dispatcher has checked the session.
class HttpExchange
{
public:
    HttpExchange(const httplib::Request &request, httplib::Response &response, QByteArray body, bool tls,
                 QString publicUrl = QString());

    const httplib::Request &request() const { return m_request; }
    httplib::Response &response() { return m_response; }

    QByteArray method() const { return QByteArray::fromStdString(m_request.method); }
    QByteArray rawPath() const { return m_rawPath; }
    QByteArray rawQuery() const { return m_rawQuery; }
    const QByteArray &body() const { return m_body; }
    void setBody(QByteArray body) { m_body = std::move(body); }
    QString path() const { return m_path; }         // decoded; a leading "/v1" before "/v2" is dropped
    QByteArray header(const char *name) const;
    QString cookie(const QString &name) const;
    // Where the service can be reached: the configured public address, else the
    // address the connection came in on; never what the client claims in Host.
    QString baseUrl() const;

    void parseFormBody();
    // First value of key in the query, then in the form body; a null QString when absent.
    QString param(const QString &key) const;
    QStringList params(const QString &key) const;

    // Set by the dispatcher.
    QString routePrefix;
    QString subPath() const { return m_path.mid(routePrefix.size()); }
    std::optional<User> user;
    std::optional<Session> session;
    // The body as a block taken in while it arrived, for routes that store one.
    std::unique_ptr<IncomingBlock> incomingBlock;
    bool dropConnection = false;                    // end the connection without an answer

    void json(int status, const QJsonValue &value);
    // A body that is JSON text already.
    void jsonText(int status, const QByteArray &text);
    void fail(const Failure &failure);
    void raw(int status, const QByteArray &body, const char *contentType);

private:
    const httplib::Request &m_request;
    httplib::Response &m_response;
    QByteArray m_body;
    bool m_tls;
    QString m_publicUrl;
    QByteArray m_rawPath;
    QByteArray m_rawQuery;
    QString m_path;
    QList<QPair<QString, QString>> m_query;
    QList<QPair<QString, QString>> m_form;
};

QList<QPair<QString, QString>> parseUrlEncoded(const QByteArray &text);
