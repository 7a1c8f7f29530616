/*
 * Turns tree nodes and users into the client's records, either as a QJsonObject or straight as
 * JSON bytes. members() is the one list of an item's keys: entry() feeds it an inserting lambda
 * and the text forms an ObjectText, so a key added there reaches both. Bookmark and share code are
 * queried per item unless a page method has loaded them in bulk into m_marks. Page methods load
 * before they write the first record and reset at the end, which returns the writer to single
 * lookups. Names are cached as long as the writer lives.
 */
#include "EntryWriter.h"

#include <QJsonArray>
#include <QSet>

#include <cstring>

EntryWriter::EntryWriter(ServiceContext &context, const User &viewer)
    : m_context(context)
    , m_viewer(viewer)
{
}

// Looks a name up once per id and keeps it. An unknown user is kept as an empty name too, so a
// page full of items by a removed user asks the account store once. Id 0 has no user and gives an
// empty name.
QString EntryWriter::userName(qint64 id)
{
    if (id == 0)
        return QString();
    // Mostly the viewer's own items: the viewer's record is at hand.
    if (id == m_viewer.id)
        return m_viewer.name;
    auto it = m_names.find(id);
    if (it == m_names.end()) {
        const auto user = m_context.accounts.user(id);
        it = m_names.insert(id, user ? user->name : QString());
    }
    return *it;
}

// Has two sources: the bulk-loaded hash while a page is being written, otherwise two queries under
// the database lock.
EntryWriter::Marks EntryWriter::marks(qint64 neid)
{
    // An item absent from the loaded hash has neither mark, and value() then gives an empty Marks.
    // That holds just for the nodes passed to loadMarks(), so any node written during a page must
    // have been in that list.
    if (m_marks)
        return m_marks->value(neid);
    Marks found;
    DatabaseLock lock(m_context.database);
    CachedStatement b(m_context.database, "SELECT id FROM bookmarks WHERE user_id = ? AND neid = ?");
    b->bind(1, static_cast<int64_t>(m_viewer.id));
    b->bind(2, static_cast<int64_t>(neid));
    if (b->executeStep())
        found.bookmark = QString::number(b->getColumn(0).getInt64());
    CachedStatement d(m_context.database, "SELECT code FROM deliveries WHERE neid = ? LIMIT 1");
    d->bind(1, static_cast<int64_t>(neid));
    if (d->executeStep())
        found.delivery = QString::fromStdString(d->getColumn(0).getString());
    return found;
}

// Reads all the viewer's bookmarks and all delivery codes and keeps those of the wanted items, so
// the number of queries does not grow with the page. The caller must reset m_marks when its page
// is done; left in place, it would report items outside the page as unmarked.
void EntryWriter::loadMarks(const QList<Node> &nodes)
{
    QSet<qint64> wanted;
    for (const Node &node : nodes)
        wanted.insert(node.neid);
    QHash<qint64, Marks> loaded;
    DatabaseLock lock(m_context.database);
    CachedStatement b(m_context.database, "SELECT neid, id FROM bookmarks WHERE user_id = ?");
    b->bind(1, static_cast<int64_t>(m_viewer.id));
    while (b->executeStep()) {
        const qint64 neid = b->getColumn(0).getInt64();
        if (wanted.contains(neid))
            loaded[neid].bookmark = QString::number(b->getColumn(1).getInt64());
    }
    // The first code of an item, as the single lookup takes it.
    CachedStatement d(m_context.database, "SELECT neid, code FROM deliveries ORDER BY rowid");
    while (d->executeStep()) {
        const qint64 neid = d->getColumn(0).getInt64();
        // Rows come in rowid order and a code already found is kept: with codes "a" then "b" for
        // one item, "a" stays.
        if (wanted.contains(neid) && loaded.value(neid).delivery.isEmpty())
            loaded[neid].delivery = QString::fromStdString(d->getColumn(1).getString());
    }
    m_marks = std::move(loaded);
}

namespace {

// Appends the text as a quoted JSON string. ASCII is handled character by character; a run of
// other characters is converted in one piece. Both halves of a surrogate pair are at least 0x80,
// so a run never splits a pair, which would spoil its UTF-8.
void appendJsonString(QByteArray &out, QStringView text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    out += '"';
    qsizetype wide = -1;   // where the run of non-ASCII characters began
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80) {
            if (wide < 0)
                wide = i;
            continue;
        }
        // An ASCII character ends the run, which has to be written first to keep the text in
        // order.
        if (wide >= 0) {
            out += text.sliced(wide, i - wide).toUtf8();
            wide = -1;
        }
        switch (c) {
        case u'"': out += "\\\""; break;
        case u'\\': out += "\\\\"; break;
        case u'\b': out += "\\b"; break;
        case u'\f': out += "\\f"; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += Hex[c >> 4];
                out += Hex[c & 0xf];
            } else {
                out += char(c);
            }
        }
    }
    // A run that reaches the end of the text has met no ASCII character to flush it.
    if (wide >= 0)
        out += text.sliced(wide).toUtf8();
    out += '"';
}

// Writes the members of one JSON object as text, comma-separated, escaping
// strings as QJsonDocument does; the braces are the caller's.
class ObjectText
{
public:
    explicit ObjectText(QByteArray &out)
        : m_out(out)
    {
    }

    void operator()(const char *key, qint64 value)
    {
        name(key);
        m_out += QByteArray::number(value);
    }
    // Without this overload an int would convert equally well to qint64 and to bool, and the call
    // would be ambiguous.
    void operator()(const char *key, int value) { (*this)(key, qint64(value)); }
    void operator()(const char *key, bool value)
    {
        name(key);
        m_out += value ? "true" : "false";
    }
    void operator()(const char *key, const QString &value)
    {
        name(key);
        appendJsonString(m_out, value);
    }
    // A bare C string would pass as a bool.
    void operator()(const char *key, const char *value) = delete;
    // A value that is JSON text already.
    void raw(const char *key, const QByteArray &text)
    {
        name(key);
        m_out += text;
    }

private:
    // Puts a comma before each member but the first. The key is copied unescaped, so it must be
    // plain text without quotes or backslashes.
    void name(const char *key)
    {
        if (m_members++ > 0)
            m_out += ',';
        m_out += '"';
        m_out += key;
        m_out += "\":";
    }

    QByteArray &m_out;
    int m_members = 0;
};

} // namespace

// The calls to put must stay in byte order of their keys. A QJsonObject sorts by itself, but the
// text forms write the members as they come, and entryWithChildrenText() finds the place of
// "content" by comparing against that order. A new key therefore goes in at its sorted position,
// not at the end.
template <typename Put>
void EntryWriter::members(const Node &n, Put &&put)
{
    const auto [bookmark, delivery] = marks(n.neid);
    const ServiceContext::ItemMarks set = m_context.itemMarks(n.neid);
    // Only folders marked as a team's are team folders.
    const bool team = set.team.value_or(false);
    // An explicit mark wins in either direction; without one, the two share spaces count as
    // shared.
    const bool shared = set.shared.value_or(n.space == QLatin1String("share_out") || n.space == QLatin1String("share_in"));
    const QString modified = isoTime(n.modified);
    put("_id", n.neid);
    put("access_mode", n.accessMode);
    put("access_restriction", set.restricted.value_or(false));
    put("action", 0);
    put("authable", true);
    put("bookmark_id", bookmark);
    put("bytes", n.bytes);
    put("client_mtime", modified);
    put("creator", userName(n.creator));
    put("delivery_code", delivery);
    put("desc", set.desc.value_or(QString()));
    // A stored dir_type is used as it is. Otherwise a team folder gets 1, and a plain folder or a
    // file gets 0.
    put("dir_type", set.dirType.value_or(n.isDir && team ? 1 : 0));
    put("folder_dc_type", 0);
    put("from", QString());
    // Owner 0 is no user, so userName() would give an empty name here.
    put("from_name", n.owner == 0 ? QStringLiteral("company") : userName(n.owner));
    put("has_docs_lock", set.docsLock.value_or(m_context.hasDocsLock(n.neid)));
    put("hash", n.hash);
    put("is_deleted", n.isDeleted);
    put("is_dir", n.isDir);
    put("is_shared", shared);
    put("is_team", team);
    put("lock_uid", n.lockUid);
    put("lpath", n.path.toLower());
    put("mime_type", n.isDir ? QStringLiteral("folder") : QStringLiteral("application/octet-stream"));
    put("modified", modified);
    put("neid", n.neid);
    put("nsid", n.owner);
    put("path", n.path);
    // Counts slashes: "/Projects/Reports/Summary.txt" has depth 3, and the root "/" has depth 1,
    // the same as an item directly below it.
    put("path_depth", int(n.path.count(QLatin1Char('/'))));
    put("path_type", n.space);
    put("prefix_neid", QString());
    if (n.isDeleted)
        put("recycle_id", n.recycleId);
    else
        put("recycle_id", QString());
    put("region_id", 1);
    put("rev", n.rev);
    put("rev_index", n.revIndex);
    put("size", sizeText(n.bytes));
    put("team", team ? 1 : 0);
}

QJsonObject EntryWriter::entry(const Node &n)
{
    QJsonObject object;
    members(n, [&object](const char *key, const auto &value) { object.insert(QLatin1String(key), QJsonValue(value)); });
    return object;
}

QByteArray EntryWriter::entryText(const Node &n)
{
    QByteArray text;
    text.reserve(1024);
    appendEntryText(text, n);
    return text;
}

// Adds one record to text already begun, so a page is built in a single buffer. ObjectText leaves
// the braces to its caller, hence the two lines around the members.
void EntryWriter::appendEntryText(QByteArray &out, const Node &node)
{
    out += '{';
    ObjectText object(out);
    members(node, object);
    out += '}';
}

QByteArray EntryWriter::entryWithChildrenText(const Node &node, const QList<Node> &children)
{
    // The folder itself is loaded along with its children: its own record is written while m_marks
    // is set, and its bookmark and share code would otherwise come out empty.
    loadMarks(QList<Node>(children) << node);
    QByteArray content;
    content.reserve(children.size() * 768 + 2);
    content += '[';
    for (qsizetype i = 0; i < children.size(); ++i) {
        if (i > 0)
            content += ',';
        appendEntryText(content, children.at(i));
    }
    content += ']';
    QByteArray text;
    text.reserve(content.size() + 1024);
    text += '{';
    ObjectText object(text);
    // "content" takes its place among the folder's own keys, in the order
    // the object form wrote them.
    bool placed = false;
    // Before each key the lambda checks whether "content" sorts ahead of it. "client_mtime" is
    // still smaller and "creator" is the first larger key, so the children are written between
    // those two, once.
    members(node, [&](const char *key, const auto &value) {
        if (!placed && std::strcmp(key, "content") > 0) {
            object.raw("content", content);
            placed = true;
        }
        object(key, value);
    });
    // Covers a key list in which nothing sorts after "content"; the children must not be lost
    // then.
    if (!placed)
        object.raw("content", content);
    text += '}';
    // The loaded marks describe this page alone, so a later entry() must query again.
    m_marks.reset();
    return text;
}

QByteArray EntryWriter::changesText(const ChangePage &page)
{
    // Only changes that still have an item need marks; a gone one is written as null.
    QList<Node> live;
    for (const auto &change : page.entries) {
        if (change.second)
            live << *change.second;
    }
    loadMarks(live);
    QByteArray entries;
    entries.reserve(live.size() * 896 + 2);
    entries += '[';
    for (qsizetype i = 0; i < page.entries.size(); ++i) {
        const auto &[key, item] = page.entries.at(i);
        if (i > 0)
            entries += ',';
        // Each change is a two-element array, such as ["/a.txt", {...}] or ["/a.txt", null].
        entries += '[';
        appendJsonString(entries, key);
        entries += ',';
        if (item)
            appendEntryText(entries, *item);
        else
            entries += "null";
        entries += ']';
    }
    entries += ']';
    m_marks.reset();
    // Keys in the order the object form wrote them.
    QByteArray text;
    text.reserve(entries.size() + 128);
    text += '{';
    ObjectText object(text);
    object("count", qint64(page.entries.size()));
    object("cursor", QString::number(page.cursor));
    object.raw("entries", entries);
    object("has_more", page.hasMore);
    object("reset", page.reset);
    text += '}';
    return text;
}

// Builds the user's record without touching the database, so the caller supplies the used bytes.
// On/off values go out as the strings "1" and "0", not as booleans: second_auth and isBinding both
// follow secondAuth, and mobile_chk is "1" when a mobile number is set.
QJsonObject EntryWriter::userRecord(const User &u, qint64 used)
{
    return QJsonObject{
        {QStringLiteral("account_id"), QStringLiteral("1")},
        {QStringLiteral("ctime"), isoTime(u.ctime)},
        {QStringLiteral("email"), u.email},
        {QStringLiteral("email_chk"), QStringLiteral("1")},
        {QStringLiteral("location"), QString()},
        {QStringLiteral("mobile"), u.mobile},
        {QStringLiteral("mobile_chk"), u.mobile.isEmpty() ? QStringLiteral("0") : QStringLiteral("1")},
        {QStringLiteral("password_changeable"), QStringLiteral("1")},
        {QStringLiteral("photo"), QString()},
        {QStringLiteral("quota"), u.quota},
        {QStringLiteral("status"), QStringLiteral("1")},
        {QStringLiteral("user_id"), u.id},
        {QStringLiteral("role"), u.role},
        {QStringLiteral("from_domain_account"), QStringLiteral("0")},
        {QStringLiteral("used"), used},
        {QStringLiteral("user_name"), u.name},
        {QStringLiteral("user_slug"), u.slug},
        {QStringLiteral("second_auth"), u.secondAuth ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("docs_online_edit"), QStringLiteral("1")},
        {QStringLiteral("isBinding"), u.secondAuth ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("color"), QStringLiteral("#3d7eff")},
        {QStringLiteral("use_local_quota"), QStringLiteral("1")},
    };
}
