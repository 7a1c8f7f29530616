/*
 * Turns one httplib request into the values the routes ask for, and their answers back into the
 * httplib response. The constructor splits the target once and decodes path and query; the form
 * stays empty until parseFormBody is called, so before that param and params see the query alone.
 * Answers run from fail through json and jsonText to raw, which fills the response but sends
 * nothing.
 */
#include "HttpExchange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QList<QPair<QString, QString>> parseUrlEncoded(const QByteArray &text)
{
    QList<QPair<QString, QString>> items;
    // One pass over the text, without a list of copies of its pieces.
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf('&', start);
        if (end < 0)
            end = text.size();
        const QByteArrayView item(text.constData() + start, end - start);
        // Moved on before the empty check, so that "a=1&&b" steps over its empty piece instead of
        // looping on it.
        start = end + 1;
        if (item.isEmpty())
            continue;
        const qsizetype eq = item.indexOf('=');
        // Split at the first "=" only: "k=YQ==" gives the value "YQ==". An item without "=" is a
        // key with an empty value.
        const QByteArrayView key = eq < 0 ? item : item.first(eq);
        const QByteArrayView value = eq < 0 ? QByteArrayView() : item.sliced(eq + 1);
        // fromPercentEncoding leaves "+" alone: Base64 values travel with it unescaped.
        items.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key.toByteArray())),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value.toByteArray()))});
    }
    return items;
}

HttpExchange::HttpExchange(const httplib::Request &request, httplib::Response &response, QByteArray body, bool tls,
                           QString publicUrl)
    : m_request(request)
    , m_response(response)
    , m_body(std::move(body))
    , m_tls(tls)
    , m_publicUrl(std::move(publicUrl))
{
    const QByteArray target = QByteArray::fromStdString(request.target);
    const int question = target.indexOf('?');
    // Split before decoding, so that a "%3F" in the path is not taken for the start of the query.
    m_rawPath = question < 0 ? target : target.left(question);
    m_rawQuery = question < 0 ? QByteArray() : target.mid(question + 1);
    m_path = QString::fromUtf8(QByteArray::fromPercentEncoding(m_rawPath));
    // Three characters go and the slash stays: "/v1/files" becomes "/files". The raw path keeps
    // the prefix.
    if (m_path.startsWith(QLatin1String("/v1/")))
        m_path = m_path.mid(3);
    m_query = parseUrlEncoded(m_rawQuery);
}

QByteArray HttpExchange::header(const char *name) const
{
    return QByteArray::fromStdString(m_request.get_header_value(name));
}

// Looks through every Cookie header and returns the first match, or a null string. Only the first
// "=" splits, so "b=x=y" gives "x=y".
QString HttpExchange::cookie(const QString &name) const
{
    const size_t count = m_request.get_header_value_count("Cookie");
    for (size_t i = 0; i < count; ++i) {
        const QString text = QString::fromStdString(m_request.get_header_value("Cookie", i));
        for (const QString &item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const int eq = item.indexOf(QLatin1Char('='));
            if (eq > 0 && item.left(eq).trimmed() == name)
                return item.mid(eq + 1).trimmed();
        }
    }
    return QString();
}

QString HttpExchange::baseUrl() const
{
    if (!m_publicUrl.isEmpty())
        return m_publicUrl.endsWith(QLatin1Char('/')) ? m_publicUrl.chopped(1) : m_publicUrl;
    QString host = QString::fromStdString(m_request.local_addr);
    // An IPv6 address needs brackets, or its colons would run into the port: "::1" becomes
    // "[::1]".
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("%1://%2:%3").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"), host).arg(m_request.local_port);
}

void HttpExchange::parseFormBody()
{
    if (m_request.method != "GET")
        m_form = parseUrlEncoded(m_body);
}

// Null means absent, so a key that is present without a value is answered with an empty, non-null
// string.
QString HttpExchange::param(const QString &key) const
{
    for (const auto &item : m_query) {
        if (item.first == key)
            return item.second.isNull() ? QStringLiteral("") : item.second;
    }
    for (const auto &item : m_form) {
        if (item.first == key)
            return item.second.isNull() ? QStringLiteral("") : item.second;
    }
    return QString();
}

QStringList HttpExchange::params(const QString &key) const
{
    QStringList values;
    for (const auto *list : {&m_query, &m_form}) {
        for (const auto &item : *list) {
            if (item.first == key)
                values << item.second;
        }
    }
    return values;
}

void HttpExchange::json(int status, const QJsonValue &value)
{
    // A value that is neither array nor object ends up as "{}".
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    jsonText(status, document.toJson(QJsonDocument::Compact));
}

void HttpExchange::jsonText(int status, const QByteArray &text)
{
    raw(status, text, "application/json;charset=UTF-8");
}

void HttpExchange::fail(const Failure &failure)
{
    // The id is this object's address in hex: it tells apart exchanges that exist at the same
    // time.
    json(failure.status, QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                                     {QStringLiteral("state"), failure.status},
                                     {QStringLiteral("code"), failure.code},
                                     {QStringLiteral("message"), failure.message},
                                     {QStringLiteral("request_id"), QString::number(quintptr(this), 16)}});
}

void HttpExchange::raw(int status, const QByteArray &body, const char *contentType)
{
    m_response.status = status;
    // The size is passed along, so a body with NUL bytes is kept whole.
    m_response.set_content(body.constData(), size_t(body.size()), contentType);
}
