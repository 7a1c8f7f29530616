/*
 * Keeps one desktop entry file that starts a given program at login. Writing passes the path
 * through execValue, and reading undoes that in reverse order with unescapeStringValue and then
 * programOf, so the two sides have to change together. Both the removal and the query read the
 * file afresh through readEntry and let namesExecutable decide whether it belongs to the caller's
 * executable. Nothing is cached between calls, so edits made to the file by other programs count
 * at once.
 */
#include "LoginItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace {

const char *const EntryFileName = "NimbraBox.desktop";

// A line break in the path would end the Exec line early and turn the rest into further lines of
// the entry, so add() refuses such a path before touching the disk.
bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// Exec is quoted twice over: as an argument of the command line (inside
// double quotes '"', '`', '$' and '\' take a backslash, '%' is doubled) and
// then as a string value of the file, where '\' itself is escaped.
QString execValue(const QString &executablePath)
{
    // For the path /opt/a$b the first pass gives "/opt/a\$b" with its quotes, and the final
    // replace gives "/opt/a\\$b".
    QString quoted = QStringLiteral("\"");
    for (const QChar c : executablePath) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        else if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    // This has to come last, because it also doubles the backslashes that the quoting above added.
    // One backslash in the path therefore ends up as four in the file.
    return QString(quoted).replace(u'\\', QStringLiteral("\\\\"));
}

// Undoes the outer of the two layers, the escaping of a string value. The result is still a quoted
// command line, which programOf takes apart.
QString unescapeStringValue(const QString &value)
{
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is, which also
        // keeps the read of the next character in bounds.
        if (value.at(i) != u'\\' || i + 1 == value.size()) {
            text += value.at(i);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case u's': text += u' '; break;
        case u'n': text += u'\n'; break;
        case u't': text += u'\t'; break;
        case u'r': text += u'\r'; break;
        case u'\\': text += u'\\'; break;
        // An unknown escape keeps its backslash, so a sequence such as \$ in an entry escaped only
        // once still reaches programOf intact.
        default: text += u'\\'; text += next;
        }
    }
    return text;
}

// The program of an Exec command line: its first argument, quotes removed.
QString programOf(const QString &commandLine)
{
    const QString line = commandLine.trimmed();
    QString program;
    if (line.startsWith(u'"')) {
        // Starts after the opening quote and stops at the first unescaped one, so arguments behind
        // the program are dropped. A missing closing quote takes the rest of the line.
        for (qsizetype i = 1; i < line.size(); ++i) {
            const QChar c = line.at(i);
            if (c == u'"')
                break;
            if (c == u'\\' && i + 1 < line.size())
                program += line.at(++i);
            else
                program += c;
        }
    } else {
        // Without quotes the program ends at the first space.
        program = line.section(u' ', 0, 0);
    }
    // Reverses the doubling of percent signs: a folder named 50% is stored as 50%% and read back
    // as 50%.
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// The parts of an entry that matter here. An entry without an Exec line leaves the program empty.
struct Entry
{
    QString program;
    bool hidden = false;
};

// Gives no value only when the file cannot be opened; a file that opens but holds nothing useful
// yields a default Entry. When a key is repeated, the last one wins.
std::optional<Entry> readEntry(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    Entry entry;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Other groups, such as desktop actions, may carry an Exec of their own, which must
            // not replace the main one.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        // Splitting at the first equals sign leaves later ones in the value, so a path may contain
        // them. Blank lines and others without the sign are skipped.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Exec"))
            entry.program = programOf(unescapeStringValue(value));
        else if (key == QLatin1String("Hidden"))
            entry.hidden = value == QLatin1String("true");
    }
    return entry;
}

bool namesExecutable(const std::optional<Entry> &entry, const QString &executablePath)
{
    // An entry without Exec has an empty program, which would equal an empty path; the middle test
    // rules that match out. The comparison is of exact text, so another spelling of the same path,
    // such as one through a symbolic link, does not match.
    return entry && !executablePath.isEmpty() && entry->program == executablePath;
}

} // namespace

QString LoginItem::entryPath()
{
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty() || !QDir::isAbsolutePath(configHome))
        configHome = QDir::homePath() + QStringLiteral("/.config");
    return configHome + QStringLiteral("/autostart/") + QLatin1String(EntryFileName);
}

bool LoginItem::add(const QString &executablePath)
{
    if (executablePath.isEmpty() || hasControlCharacter(executablePath))
        return false;
    const QString path = entryPath();
    // The autostart folder may not exist yet in a new account; mkpath also succeeds when it is
    // already there.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    const QByteArray text = QStringLiteral("[Desktop Entry]\n"
                                           "Type=Application\n"
                                           "Name=NimbraBox\n"
                                           "Exec=%1\n"
                                           "X-GNOME-Autostart-enabled=true\n")
                                .arg(execValue(executablePath))
                                .toUtf8();
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failure on the
    // way leaves the earlier entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(text) != text.size())
        return false;
    return file.commit();
}

bool LoginItem::remove(const QString &executablePath)
{
    const QString path = entryPath();
    const std::optional<Entry> entry = readEntry(path);
    // A missing entry and one that names another program both count as success, and the file stays
    // untouched. A hidden entry that names this executable is still deleted.
    if (!namesExecutable(entry, executablePath))
        return true;
    return QFile::remove(path);
}

bool LoginItem::isLoginItem(const QString &executablePath)
{
    const std::optional<Entry> entry = readEntry(entryPath());
    // The order matters: namesExecutable is true only when the entry has a value, so the
    // dereference after it is valid.
    return namesExecutable(entry, executablePath) && !entry->hidden;
}
