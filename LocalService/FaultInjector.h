#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <mutex>
#include <optional>

// A scripted misbehaviour for requests whose path begins with a given text.
struct Fault
{
    int delayMs = 0;        // wait before anything else happens
    bool drop = false;      // close the connection without an answer (Qt's network layer
                            // may silently resend such a request; cutAfter is always seen)
    int status = 0;         // > 0: answer this status instead of running the operation
    QByteArray body{};      // answer this body instead of running the operation (status 200 unless set)
    qint64 truncate = -1;   // >= 0: run the operation, then send only this many bytes of its body
                            //       (a short but complete answer: Content-Length matches)
    qint64 cutAfter = -1;   // >= 0: run the operation, announce its full body, send this many
                            //       bytes of it and close the connection (connection lost)
    int times = -1;         // how many requests it applies to; -1: until cleared
    QByteArray contentRange{}; // with an answer of its own: sent as its Content-Range header

    bool answersItself() const { return status > 0 || !body.isNull(); }
};

class FaultInjector
{
public:
    void add(const QString &pathPrefix, const Fault &fault);
    void clear();
    // The first armed fault whose prefix matches the raw or the decoded path; uses one of its times.
    std::optional<Fault> take(const QString &rawPath, const QString &decodedPath);

private:
    struct Entry { QString prefix; Fault fault; };
    std::mutex m_mutex;
    QList<Entry> m_entries;
};
