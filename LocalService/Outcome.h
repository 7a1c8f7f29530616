#pragma once

#include <QString>
#include <optional>
#include <utility>

// A refusal of the service: HTTP status, error code and message of the JSON
// error body {"type":"error","state":...,"code":...,"message":...}.
struct Failure
{
    int status = 400;
    QString code;
    QString message;
};

// Either a value or the failure that prevented it.
template<typename T>
class Outcome
{
public:
    Outcome(T value) : m_value(std::move(value)) {}
    Outcome(Failure failure) : m_failure(std::move(failure)) {}

    bool ok() const { return m_value.has_value(); }
    const T &value() const { return *m_value; }
    T &value() { return *m_value; }
    const Failure &failure() const { return m_failure; }

private:
    std::optional<T> m_value;
    Failure m_failure;
};

inline Failure notFound(const QString &message = QStringLiteral("File or folder not found"))
{
    return Failure{404, QStringLiteral("not found"), message};
}

inline Failure badRequest(const QString &message)
{
    return Failure{400, QStringLiteral("bad request"), message};
}
