#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

// Small helpers of the database tests: a look at a file through a connection
// of the test's own, and a HOME of its own for a scope.
namespace DatabaseTestSupport {

// The CREATE text as SQLite keeps it in sqlite_master: outer blanks and the
// final ";" dropped, the first keywords as "CREATE TABLE", no "if not exists".
inline QString storedForm(const QString &createText)
{
    QString text = createText.trimmed();
    while (text.endsWith(u';'))
        text = text.chopped(1).trimmed();
    static const QRegularExpression head(QStringLiteral("^create\\s+table\\s+(if\\s+not\\s+exists\\s+)?"),
                                         QRegularExpression::CaseInsensitiveOption);
    return text.replace(head, QStringLiteral("CREATE TABLE "));
}

// Table name -> CREATE text of the tables in the file.
inline QMap<QString, QString> tablesOf(const QString &path)
{
    QMap<QString, QString> tables;
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "select name, sql from sqlite_master where type = 'table'");
    while (query.executeStep())
        tables.insert(QString::fromStdString(query.getColumn(0).getString()),
                      QString::fromStdString(query.getColumn(1).getString()));
    return tables;
}

// Runs one query with its values bound as texts and returns the first column
// of every row.
inline QStringList column(const QString &path, const QString &sql, const QStringList &values = {})
{
    QStringList result;
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    db.setBusyTimeout(5000);
    SQLite::Statement query(db, sql.toStdString());
    for (int i = 0; i < values.size(); ++i)
        query.bind(i + 1, values.at(i).toStdString());
    while (query.executeStep())
        result << QString::fromStdString(query.getColumn(0).getString());
    return result;
}

// Points HOME at a fresh folder for the life of the object.
class ScopedHome
{
public:
    ScopedHome() : m_old(qgetenv("HOME")) { qputenv("HOME", m_dir.path().toLocal8Bit()); }
    ~ScopedHome() { qputenv("HOME", m_old); }
    ScopedHome(const ScopedHome &) = delete;
    ScopedHome &operator=(const ScopedHome &) = delete;
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

inline QFile::Permissions ownerOnlyFile() { return QFile::ReadOwner | QFile::WriteOwner; }
inline QFile::Permissions ownerOnlyFolder() { return QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner; }

} // namespace DatabaseTestSupport
