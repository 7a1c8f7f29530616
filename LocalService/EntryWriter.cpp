#include "EntryWriter.h"

#include <QJsonArray>
#include <QSet>

EntryWriter::EntryWriter(ServiceContext &context, const User &viewer)
    : m_context(context)
    , m_viewer(viewer)
{
}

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

EntryWriter::Marks EntryWriter::marks(qint64 neid)
{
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
        if (wanted.contains(neid) && loaded.value(neid).delivery.isEmpty())
            loaded[neid].delivery = QString::fromStdString(d->getColumn(1).getString());
    }
    m_marks = std::move(loaded);
}

QJsonObject EntryWriter::entry(const Node &n)
{
    const auto [bookmark, delivery] = marks(n.neid);
    const QString owner = n.owner == 0 ? QStringLiteral("company") : userName(n.owner);
    return QJsonObject{
        {QStringLiteral("neid"), n.neid},
        {QStringLiteral("_id"), n.neid},
        {QStringLiteral("path"), n.path},
        {QStringLiteral("lpath"), n.path.toLower()},
        {QStringLiteral("path_type"), n.space},
        {QStringLiteral("path_depth"), int(n.path.count(QLatin1Char('/')))},
        {QStringLiteral("from"), QString()},
        {QStringLiteral("prefix_neid"), QString()},
        {QStringLiteral("nsid"), n.owner},
        {QStringLiteral("is_dir"), n.isDir},
        {QStringLiteral("bytes"), n.bytes},
        {QStringLiteral("size"), sizeText(n.bytes)},
        {QStringLiteral("hash"), n.hash},
        {QStringLiteral("rev"), n.rev},
        {QStringLiteral("rev_index"), n.revIndex},
        {QStringLiteral("modified"), isoTime(n.modified)},
        {QStringLiteral("client_mtime"), isoTime(n.modified)},
        {QStringLiteral("creator"), userName(n.creator)},
        {QStringLiteral("from_name"), owner},
        {QStringLiteral("access_mode"), n.accessMode},
        {QStringLiteral("authable"), true},
        {QStringLiteral("action"), 0},
        {QStringLiteral("is_deleted"), n.isDeleted},
        {QStringLiteral("recycle_id"), n.isDeleted ? QJsonValue(n.recycleId) : QJsonValue(QString())},
        {QStringLiteral("is_shared"), n.space == QLatin1String("share_out") || n.space == QLatin1String("share_in")},
        {QStringLiteral("is_team"), n.space == QLatin1String("ent")},
        {QStringLiteral("team"), n.space == QLatin1String("ent") ? 1 : 0},
        {QStringLiteral("lock_uid"), n.lockUid},
        {QStringLiteral("has_docs_lock"), m_context.hasDocsLock(n.neid)},
        {QStringLiteral("dir_type"), n.isDir ? (n.space == QLatin1String("ent") ? 1 : 0) : 0},
        {QStringLiteral("folder_dc_type"), 0},
        {QStringLiteral("access_restriction"), false},
        {QStringLiteral("region_id"), 1},
        {QStringLiteral("bookmark_id"), bookmark},
        {QStringLiteral("delivery_code"), delivery},
        {QStringLiteral("desc"), QString()},
        {QStringLiteral("mime_type"), n.isDir ? QStringLiteral("folder") : QStringLiteral("application/octet-stream")},
    };
}

QJsonObject EntryWriter::entryWithChildren(const Node &node, const QList<Node> &children)
{
    loadMarks(QList<Node>(children) << node);
    QJsonObject result = entry(node);
    QJsonArray content;
    for (const Node &child : children)
        content.append(entry(child));
    m_marks.reset();
    result.insert(QStringLiteral("content"), content);
    return result;
}

QJsonArray EntryWriter::entries(const QList<Node> &nodes)
{
    loadMarks(nodes);
    QJsonArray written;
    for (const Node &node : nodes)
        written.append(entry(node));
    m_marks.reset();
    return written;
}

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
