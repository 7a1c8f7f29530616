/*
 * Signs in to the service over HTTP and sends requests as that user. adopt() takes the session id
 * from the answer's body and the token from its Set-Cookie header; after that get(), post() and
 * postRaw() put the id in the cookie and the token in the query's "S". Until a sign-in succeeds
 * both are empty and the requests go out without a session. upload() chains the hash query, the
 * chunk and the commit, and stops at the first answer that is not 200.
 */
#pragma once

// A bare HTTP client speaking the service's wire form (session cookie, "S",
// form bodies), for tests that show one request and its answer.

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QUrl>
#include <httplib.h>

namespace ServiceTest {

using Form = QList<QPair<QString, QString>>;

inline QByteArray encode(const Form &form)
{
    // Only the values are percent-encoded; the keys go out as written, so a name such as
    // "hashes[]" keeps its brackets. Pairs keep their order and a key may repeat.
    QByteArrayList items;
    for (const auto &item : form)
        items << item.first.toUtf8() + '=' + QUrl::toPercentEncoding(item.second);
    return items.join('&');
}

inline QString blockHash(const QByteArray &block)
{
    return QString::fromLatin1(QCryptographicHash::hash(block, QCryptographicHash::Sha256).toHex());
}

struct Answer
{
    int status = -1;   // -1: no HTTP answer
    QByteArray body;
    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    QString code() const { return object().value(QStringLiteral("code")).toString(); }
    QString text(const char *key) const { return object().value(QLatin1String(key)).toString(); }
};

class Client
{
public:
    explicit Client(const QString &baseUrl)
        : m_http(baseUrl.toStdString())
    {
        m_http.set_read_timeout(30);
    }

    // A sign-in answer with a session takes it; a second-factor answer leaves it to the caller.
    Answer signIn(const QString &slug, const QString &password)
    {
        return adopt(m_http.Post("/v2/user/login", encode({{"user_slug", slug}, {"password", password}}).toStdString(),
                                 "application/x-www-form-urlencoded"));
    }

    // A second-factor request carrying the challenge cookie as the client sends it.
    Answer secondFactor(const char *method, const QString &path, const QString &challenge, const Form &form = {})
    {
        // The stored session is not sent here, only the challenge. The form travels only with a
        // POST, and a method name other than "GET" is posted.
        const httplib::Headers headers{{"Cookie", ("X-NIMBRA-TFA-ID=" + challenge + ";").toStdString()}};
        const std::string body = encode(form).toStdString();
        if (QByteArray(method) == "GET")
            return adopt(m_http.Get(path.toStdString(), headers));
        return adopt(m_http.Post(path.toStdString(), headers, body, "application/x-www-form-urlencoded"));
    }

    bool signedIn() const { return !m_sid.isEmpty(); }

    Answer get(const QString &path, const Form &query = {})
    {
        Form all = query;
        all.append({QStringLiteral("S"), m_token});
        // The slashes stay as separators while spaces, quotes and non-ASCII characters in the
        // names are encoded.
        return toAnswer(m_http.Get(QUrl::toPercentEncoding(path, "/").toStdString() + "?" + encode(all).toStdString(), headers()));
    }

    Answer post(const QString &path, const Form &form = {})
    {
        return toAnswer(m_http.Post(QUrl::toPercentEncoding(path, "/").toStdString() + "?S=" + m_token.toStdString(), headers(),
                                    encode(form).toStdString(), "application/x-www-form-urlencoded"));
    }

    Answer postRaw(const QString &path, const Form &query, const QByteArray &body)
    {
        Form all = query;
        all.append({QStringLiteral("S"), m_token});
        // The body goes out with an explicit length, so zero bytes inside a block do not end it
        // early.
        return toAnswer(m_http.Post(path.toStdString() + "?" + encode(all).toStdString(), headers(), body.constData(),
                                    size_t(body.size()), "application/x-www-form-urlencoded"));
    }

    Answer hashQuery(const QStringList &hashes)
    {
        Form form;
        for (const QString &hash : hashes)
            form.append({QStringLiteral("hashes[]"), hash});
        return post(QStringLiteral("/v2/commit_chunked_upload/commit/databox"), form);
    }

    // A one-block file: the hash query, the block when it is needed, the commit.
    Answer upload(const QString &space, const QString &path, const QByteArray &content, bool *sent = nullptr)
    {
        const QString hash = blockHash(content);
        const Answer query = hashQuery({hash});
        if (query.status != 200)
            return query;
        // An empty needed_block means the service already holds the block, so the chunk is skipped
        // and the commit names it by hash alone.
        const bool needed = !query.object().value(QStringLiteral("needed_block")).toArray().isEmpty();
        // Set only once the hash query has succeeded; after a failed query the caller's value is
        // unchanged.
        if (sent)
            *sent = needed;
        if (needed) {
            const Answer chunk = postRaw(QStringLiteral("/v2/chunked_upload"),
                                         {{"upload_id", query.text("upload_id")}, {"hash", hash}, {"offset", "0"}}, content);
            if (chunk.status != 200)
                return chunk;
        }
        return commit(space, path, {hash}, content.size());
    }

    Answer commit(const QString &space, const QString &path, const QStringList &hashes, qint64 bytes)
    {
        Form form{{"overwrite", "true"}, {"is_file_commit", "true"}, {"path_type", space}, {"bytes", QString::number(bytes)}};
        for (const QString &hash : hashes)
            form.append({QStringLiteral("hashes[]"), hash});
        return post(QStringLiteral("/v2/commit_chunked_upload/commit/databox") + path, form);
    }

private:
    Answer adopt(const httplib::Result &result)
    {
        Answer answer = toAnswer(result);
        const QString sid = answer.text("X-NIMBRA-SESS-ID");
        // Both conditions matter: a 200 answer without a session id, as when a second factor is
        // still due, must leave the client as it was. A status of 200 also implies a response, so
        // result can be dereferenced below.
        if (answer.status == 200 && !sid.isEmpty()) {
            m_sid = sid;
            const QString cookie = QString::fromStdString(result->get_header_value("Set-Cookie"));
            // From "name=abc=; Path=/" the first section gives "name=abc=" and the second "abc=":
            // everything after the first equals sign is kept.
            m_token = cookie.section(QLatin1Char(';'), 0, 0).section(QLatin1Char('='), 1);
        }
        return answer;
    }

    httplib::Headers headers() const
    {
        if (m_sid.isEmpty())
            return {};
        return {{"Cookie", ("X-NIMBRA-SESS-ID=" + m_sid + ";").toStdString()}};
    }

    static Answer toAnswer(const httplib::Result &result)
    {
        // No response at all, such as after a refused connection or a timeout, becomes status -1,
        // which equals no HTTP status.
        if (!result)
            return {};
        return Answer{result->status, QByteArray::fromStdString(result->body)};
    }

    httplib::Client m_http;
    QString m_sid;
    QString m_token;
};

} // namespace ServiceTest
