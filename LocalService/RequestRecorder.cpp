/*
 * Looks up values in a recorded request and keeps a bounded log of such requests. One mutex guards
 * the log, and reading it hands out a copy, so a later add or clear leaves that copy as it was.
 */
#include "RequestRecorder.h"

#include "HttpExchange.h"

namespace {

// An empty value comes back non-null, so callers can tell it from a missing key: for "a=&b=1", "a"
// gives "" and "c" gives a null string.
QString firstItem(const QByteArray &text, const QString &key)
{
    for (const auto &item : parseUrlEncoded(text)) {
        if (item.first == key)
            return item.second.isNull() ? QStringLiteral("") : item.second;
    }
    return QString();
}

} // namespace

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &item : headers) {
        if (item.first.compare(name, Qt::CaseInsensitive) == 0)
            return item.second;
    }
    return QByteArray();
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &item : headers) {
        if (item.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString RecordedRequest::queryItem(const QString &key) const
{
    return firstItem(query, key);
}

QString RecordedRequest::formItem(const QString &key) const
{
    return firstItem(body, key);
}

void RequestRecorder::add(RecordedRequest request)
{
    std::lock_guard lock(m_mutex);
    if (m_requests.size() >= Capacity)
        m_requests.removeFirst();
    m_requests.append(std::move(request));
}

QList<RecordedRequest> RequestRecorder::all() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void RequestRecorder::clear()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}
