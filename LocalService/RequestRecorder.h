#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <mutex>

// What arrived, as it arrived: tests read it to check the wire form.
struct RecordedRequest
{
    QByteArray method;
    QByteArray path;                              // raw, still percent-encoded
    QByteArray query;                             // raw text after "?"
    QList<QPair<QByteArray, QByteArray>> headers; // in arrival order
    QByteArray body;                              // the first BodyLimit bytes
    qint64 bodySize = 0;

    QByteArray header(const QByteArray &name) const;  // first value, case-insensitive name
    bool hasHeader(const QByteArray &name) const;
    QString queryItem(const QString &key) const;      // decoded; null when absent
    QString formItem(const QString &key) const;       // decoded from the body; null when absent
};

class RequestRecorder
{
public:
    static constexpr qint64 BodyLimit = 1024 * 1024;
    static constexpr int Capacity = 20000;

    void add(RecordedRequest request);
    QList<RecordedRequest> all() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QList<RecordedRequest> m_requests;
};
