/*
 * Moves file content in and out over HTTP. An upload sends its list of block hashes, learns which
 * blocks are needed, sends those one at a time, then sends the list again with a path to have the
 * file stored over them. Both listings go through the same method, which works out the missing
 * blocks afresh each time, so the class itself keeps no upload state. A download finds the item,
 * takes the block list of the wanted version and streams the requested range from it.
 */
#include "BlockFileReader.h"
#include "ContentHash.h"
#include "EntryWriter.h"
#include "RouteGroups.h"

#include <QJsonArray>

namespace {

// Upper limit for the buffer each download holds, whatever the file's size.
constexpr qint64 StreamBuffer = 1024 * 1024;

const Failure QuotaFailure{405, QStringLiteral("user space limit"), QStringLiteral("Not enough space left in your quota")};

// What a Range header asks of a file of a given size: the whole file (no
// range, a unit other than bytes, or several ranges, which the service may
// ignore), one part of it, or nothing it can give.
struct RangeAnswer
{
    enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
    // Both ends are inclusive, and callers read them only for Part.
    qint64 first = 0;
    qint64 last = -1;
};

// Accepts plain digits only, since toLongLong() alone would also take signs and spaces. Eighteen
// digits always fit a qint64, so the conversion can't overflow.
std::optional<qint64> parsePosition(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return text.toLongLong();
}

// For a size of 1000: "bytes=0-99" gives 0 to 99, "bytes=-200" gives 800 to 999, "bytes=900-5000"
// is cut to 900 to 999, and "bytes=1000-" is unsatisfiable. A malformed range makes the whole
// header unsatisfiable, even beside good ones.
RangeAnswer resolveRange(const QByteArray &text, qint64 size)
{
    using Kind = RangeAnswer::Kind;
    const int eq = text.indexOf('=');
    if (eq < 0)
        return {Kind::Unsatisfiable};
    if (text.left(eq).trimmed().toLower() != "bytes")
        return {};
    std::optional<RangeAnswer> single;
    int ranges = 0;
    bool satisfiable = false;
    for (const QByteArray &item : text.mid(eq + 1).split(',')) {
        const QByteArray range = item.trimmed();
        if (range.isEmpty())
            continue;
        // Counted before it is judged, so a range outside the file still makes the request a
        // multiple one: "bytes=0-9,5000-" of 1000 bytes yields the whole file, not the first ten
        // bytes.
        ++ranges;
        const int dash = range.indexOf('-');
        if (dash < 0)
            return {Kind::Unsatisfiable};
        RangeAnswer part{Kind::Part};
        if (dash == 0) {
            // The last n bytes; of an empty file that is the whole (empty) file.
            const auto suffix = parsePosition(range.mid(1));
            if (!suffix)
                return {Kind::Unsatisfiable};
            // "-0" asks for no bytes: well formed, but it satisfies nothing.
            if (*suffix == 0)
                continue;
            // A suffix longer than the file starts at 0.
            part.first = qMax<qint64>(0, size - *suffix);
            part.last = size - 1;
            part.kind = size == 0 ? Kind::Whole : Kind::Part;
        } else {
            const auto first = parsePosition(range.left(dash));
            const QByteArray lastText = range.mid(dash + 1);
            const auto last = lastText.isEmpty() ? std::optional<qint64>(size - 1) : parsePosition(lastText);
            // The order test applies only to a written end. With an open one, "1000-" of 1000
            // bytes has last = 999, below first, yet it is merely out of range and must not spoil
            // other ranges in the list.
            if (!first || !last || (!lastText.isEmpty() && *last < *first))
                return {Kind::Unsatisfiable};
            if (*first >= size)
                continue;
            part.first = *first;
            part.last = qMin(*last, size - 1);
        }
        satisfiable = true;
        single = part;
    }
    // Also reached when the list holds no range at all, as in "bytes=".
    if (!satisfiable)
        return {Kind::Unsatisfiable};
    return ranges == 1 ? *single : RangeAnswer{};
}

// Chunked upload (hash query, chunks, commit), the zero-byte store, the upload
// authorisation and the ranged download.
class TransferRoutes
{
public:
    // The handlers capture this, so the object must live as long as the router may call them.
    TransferRoutes(Router &router, ServiceContext &context)
        : m_context(context)
    {
        using A = Route::Access;
        using M = Route::Match;
        router.add({"GET", QStringLiteral("/v2/fileops/auth_upload/databox"), M::Prefix, A::Session, true,
                    [this](HttpExchange &e) { authorise(e); }});
        router.add({"POST", QStringLiteral("/v2/files/databox"), M::Prefix, A::Session, true,
                    [this](HttpExchange &e) { storeEmpty(e); }});
        // The last flag is largeBody: the form carries one hash for every block of the file.
        router.add({"POST", QStringLiteral("/v2/commit_chunked_upload/commit/databox"), M::Prefix, A::Session, true,
                    [this](HttpExchange &e) { commitOrQuery(e); }, false, true});
        // The body is raw block data, hence formBody false and storesBlock true at the end.
        router.add({"POST", QStringLiteral("/v2/chunked_upload"), M::Exact, A::Session, false,
                    [this](HttpExchange &e) { chunk(e); }, true});
        router.add({"GET", QStringLiteral("/v2/dl_router/databox"), M::Prefix, A::Session, true,
                    [this](HttpExchange &e) { download(e); }});
    }

private:
    // The space the request names ("path_type") and its path, normalized.
    Outcome<std::pair<SpaceRef, QString>> targetOf(const HttpExchange &e) const
    {
        auto space = m_context.space(e, e.param(QStringLiteral("path_type")));
        const auto path = FileTree::normalizePath(e.subPath());
        if (!space.ok())
            return space.failure();
        if (!path)
            return badRequest(QStringLiteral("Invalid path"));
        return std::pair{space.value(), *path};
    }

    // Goes below zero when more is stored than the quota allows.
    qint64 freeSpace(qint64 user)
    {
        return m_context.quotaOf(user) - m_context.tree.usedBytes(user);
    }

    // Only checks and describes; nothing is reserved. Space may be gone by the time the content
    // arrives, so the storing calls are handed the quota again.
    void authorise(HttpExchange &e)
    {
        const auto target = targetOf(e);
        if (!check(e, target))
            return;
        const auto &[space, path] = target.value();
        // A missing or unreadable count becomes 0.
        const qint64 bytes = e.param(QStringLiteral("bytes")).toLongLong();
        const auto existing = m_context.tree.node(space, path);
        // A folder's path asks for a selection uploaded into that folder (the
        // web window asks once for everything it adds); a file's path for
        // the file itself, which may replace the existing one.
        const bool intoFolder = path == QLatin1String("/") || (existing && existing->isDir);
        // The old content's size is credited: with 10 bytes free, replacing a 30-byte file by a
        // 35-byte one needs only 5 and passes. An upload into a folder gets no such credit.
        const qint64 replaced = existing && !intoFolder ? existing->bytes : 0;
        if (bytes - replaced > freeSpace(e.user->id)) {
            e.fail(QuotaFailure);
            return;
        }
        // The upload right is read from the folder that will receive the content: the target
        // itself if it is a folder, else its parent.
        const auto folder = intoFolder ? existing : m_context.tree.node(space, FileTree::parentOf(path));
        if (folder && !(folder->accessMode & FileTree::UploadBit)) {
            e.fail(Failure{403, QStringLiteral("forbidden"), QStringLiteral("You may not upload here")});
            return;
        }
        QJsonObject answer;
        if (existing) {
            answer = EntryWriter(m_context, *e.user).entry(*existing);
        } else {
            // Nothing is found at the path yet, so the answer describes a placeholder with zero
            // bytes and full access.
            answer = QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("path_type"), space.name},
                                 {QStringLiteral("is_dir"), intoFolder}, {QStringLiteral("bytes"), 0},
                                 {QStringLiteral("access_mode"), FileTree::AllAccess}};
        }
        answer.insert(QStringLiteral("region"), e.baseUrl());
        e.json(200, answer);
    }

    // An empty file has no blocks, so it skips the hash exchange and is stored with an empty list.
    // "sync" requests take the separate store call, as in commit().
    void storeEmpty(HttpExchange &e)
    {
        const auto target = targetOf(e);
        if (!check(e, target))
            return;
        const auto &[space, path] = target.value();
        auto file = e.param(QStringLiteral("op_type")) == QLatin1String("sync")
            ? m_context.tree.storeSyncFile(space, path, e.user->id, {}, 0,
                                           e.param(QStringLiteral("parent_rev")).trimmed(), m_context.quotaOf(e.user->id))
            : m_context.tree.storeFile(space, path, e.user->id, {}, 0, true, m_context.quotaOf(e.user->id),
                                       e.param(QStringLiteral("parent_rev")).trimmed());
        answerEntry(m_context, e, file);
    }

    // Serves both ends of an upload. The needed list is worked out the same way for each: a query
    // returns it, while a commit goes ahead only if it is empty.
    void commitOrQuery(HttpExchange &e)
    {
        const QStringList hashes = e.params(QStringLiteral("hashes[]"));
        // One bad hash refuses the request before any lookup or write.
        for (const QString &hash : hashes) {
            if (!ContentHash::isBlockDigest(hash)) {
                e.fail(badRequest(QStringLiteral("\"%1\" is not a block hash").arg(hash)));
                return;
            }
        }
        // A block the caller could not read counts as missing, so that a hash
        // tells nobody what others store. Read beside the writers: every
        // upload asks twice, and under their lock each asking waited for the
        // commits of the other uploads.
        QSet<QString> held;
        {
            MetaDatabase::Reading reading(m_context.database);
            held = m_context.tree.blockHolders().heldFor(e.user->id, hashes);
        }
        QJsonArray needed;
        QSet<QString> listed;
        for (const QString &hash : hashes) {
            // A block is skipped only if it is both held for this user and present in the block
            // store. The listed set keeps repeats out: for A, B, A with A missing, the answer
            // names A once.
            if ((held.contains(hash) && m_context.blocks.contains(hash)) || listed.contains(hash))
                continue;
            listed.insert(hash);
            needed.append(hash);
        }
        // A bare "/" has size 1 and names no file, so a longer sub-path marks a commit. The form
        // field can mark one too, but commit() then refuses the missing path.
        const bool isCommit = e.subPath().size() > 1 || e.param(QStringLiteral("is_file_commit")) == QLatin1String("true");
        if (!isCommit) {
            // An upload is opened (a stored row) only when there is something
            // to upload: a query for blocks already held costs no write.
            QJsonObject answer{{QStringLiteral("needed_block"), needed}};
            if (!needed.isEmpty())
                answer.insert(QStringLiteral("upload_id"), m_context.accounts.openUpload(e.user->id));
            e.json(200, answer);
            return;
        }
        commit(e, hashes, needed);
    }

    void commit(HttpExchange &e, const QStringList &hashes, const QJsonArray &needed)
    {
        auto space = m_context.space(e, e.param(QStringLiteral("path_type")));
        const auto path = FileTree::normalizePath(e.subPath());
        if (!space.ok()) {
            e.fail(space.failure());
            return;
        }
        if (!path || *path == QLatin1String("/")) {
            e.fail(badRequest(QStringLiteral("Invalid path")));
            return;
        }
        // Written with e.json rather than e.fail because the answer also carries the hashes still
        // to be sent.
        if (!needed.isEmpty()) {
            QJsonObject error{{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("state"), 400},
                              {QStringLiteral("code"), QStringLiteral("block missing")},
                              {QStringLiteral("message"), QStringLiteral("Some blocks have not been uploaded")},
                              {QStringLiteral("needed_block"), needed}};
            e.json(400, error);
            return;
        }
        // Repeated hashes count each time, because the file repeats that content: a 4 MiB block
        // listed twice plus a 1 MiB block makes 9 MiB.
        qint64 total = 0;
        for (const QString &hash : hashes)
            total += m_context.blocks.size(hash);
        // The size is optional, but when given it must match the stored blocks exactly, which
        // catches an incomplete or wrongly assembled list.
        const QString bytes = e.param(QStringLiteral("bytes"));
        if (!bytes.isEmpty() && bytes.toLongLong() != total) {
            e.fail(badRequest(QStringLiteral("The blocks hold %1 bytes, not %2").arg(total).arg(bytes)));
            return;
        }
        // Overwriting is the default, and only the literal "false" turns it off. The sync call
        // doesn't receive this flag; it gets parent_rev instead.
        const bool overwrite = e.param(QStringLiteral("overwrite")) != QLatin1String("false");
        const bool isSync = e.param(QStringLiteral("op_type")) == QLatin1String("sync");
        auto file = isSync ? m_context.tree.storeSyncFile(space.value(), *path, e.user->id, hashes, total,
                                                          e.param(QStringLiteral("parent_rev")).trimmed(),
                                                          m_context.quotaOf(e.user->id))
                           : m_context.tree.storeFile(space.value(), *path, e.user->id, hashes, total, overwrite,
                                                      m_context.quotaOf(e.user->id),
                                                      e.param(QStringLiteral("parent_rev")).trimmed());
        if (!file.ok()) {
            e.fail(file.failure());
            return;
        }
        // The answer only reads what the commit left.
        QByteArray metadata;
        {
            MetaDatabase::Reading reading(m_context.database);
            metadata = EntryWriter(m_context, *e.user).entryText(file.value());
        }
        // The entry is already JSON text, so it is spliced in as it is.
        e.jsonText(200, "{\"metadata\":" + metadata + '}');
    }

    // Takes one block of an upload. The upload_id must belong to the caller before anything is
    // kept.
    void chunk(HttpExchange &e)
    {
        const QString uploadId = e.param(QStringLiteral("upload_id"));
        const QString hash = e.param(QStringLiteral("hash"));
        if (!m_context.accounts.uploadBelongsTo(uploadId, e.user->id)) {
            e.fail(badRequest(QStringLiteral("Unknown upload_id")));
            return;
        }
        if (e.body().size() > ContentHash::BlockSize) {
            e.fail(Failure{413, QStringLiteral("block too large"), QStringLiteral("A chunk holds at most 4 MiB")});
            return;
        }
        // With incomingBlock set, the data was taken in as it arrived and commit() completes it;
        // otherwise the body is stored here under its hash.
        const bool stored = e.incomingBlock ? e.incomingBlock->commit() : m_context.blocks.put(hash, e.body());
        if (!stored) {
            e.fail(Failure{400, QStringLiteral("hash mismatch"), QStringLiteral("The chunk does not match its hash")});
            return;
        }
        // Noted only once the block is stored, so a rejected chunk never counts as sent by this
        // user. commitOrQuery() asks the same holders which blocks the user has.
        m_context.tree.blockHolders().noteSent(e.user->id, hash);
        e.json(200, QJsonObject{{QStringLiteral("upload_id"), uploadId}, {QStringLiteral("hash"), hash},
                                {QStringLiteral("offset"), 0}, {QStringLiteral("bytes"), qint64(e.body().size())}});
    }

    // Checks run from the item to its kind, its download right, the version and finally the range,
    // so a refused request never gets as far as opening a reader.
    void download(HttpExchange &e)
    {
        auto item = m_context.item(e, e.subPath(), e.param(QStringLiteral("path_type")), e.param(QStringLiteral("neid")));
        if (!item.ok()) {
            e.fail(item.failure());
            return;
        }
        const Node &node = item.value();
        if (node.isDir) {
            e.fail(badRequest(QStringLiteral("A folder cannot be downloaded")));
            return;
        }
        if (!(node.accessMode & FileTree::DownloadBit)) {
            e.json(403, QJsonObject{{QStringLiteral("state"), 403}, {QStringLiteral("msgcode"), QStringLiteral("no_download")},
                                    {QStringLiteral("message"), QStringLiteral("You may not download this file")}});
            return;
        }
        QStringList blocks = node.blocks;
        const QString rev = e.param(QStringLiteral("rev")).trimmed();
        // The current revision needs no search; an older one only swaps the block list, while the
        // access check above used the item as it is now.
        if (!rev.isEmpty() && rev != node.rev) {
            bool found = false;
            for (const FileRevision &r : m_context.tree.revisions(node.neid)) {
                if (r.rev == rev) {
                    blocks = r.blocks;
                    found = true;
                }
            }
            if (!found) {
                e.fail(Failure{404, QStringLiteral("revision not found"), QStringLiteral("This version of the file does not exist")});
                return;
            }
        }
        std::vector<BlockFileReader::Block> parts;
        for (const QString &digest : std::as_const(blocks))
            parts.push_back({m_context.blocks.filePath(digest), m_context.blocks.size(digest)});
        auto reader = std::make_shared<BlockFileReader>(std::move(parts));
        const qint64 size = reader->size();

        // The second header is read only when Range is absent or empty.
        QByteArray rangeText = e.header("Range");
        if (rangeText.isEmpty())
            rangeText = e.header("x-nimbraws-range");
        // These defaults are the whole file and stay in place when resolveRange() answers Whole.
        // For an empty file they give 0 to -1, hence a length of 0 below.
        qint64 first = 0;
        qint64 last = size - 1;
        int status = 200;
        if (!rangeText.isEmpty()) {
            const RangeAnswer range = resolveRange(rangeText, size);
            if (range.kind == RangeAnswer::Kind::Unsatisfiable) {
                e.response().set_header("Content-Range", QStringLiteral("bytes */%1").arg(size).toStdString());
                e.fail(Failure{416, QStringLiteral("range not satisfiable"), QStringLiteral("The range lies outside the file")});
                return;
            }
            if (range.kind == RangeAnswer::Kind::Part) {
                first = range.first;
                last = range.last;
                status = 206;
                e.response().set_header("Content-Range", QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(size).toStdString());
            }
        }
        e.response().status = status;
        const qint64 length = qMax<qint64>(0, last - first + 1);
        if (length == 0) {
            e.raw(status, QByteArray(""), "application/octet-stream");
            return;
        }
        // The provider runs after this method has returned, so the lambda shares ownership of the
        // reader and buffer. A small range gets a buffer of just its own length.
        auto buffer = std::make_shared<std::vector<char>>(size_t(qMin(StreamBuffer, length)));
        e.response().set_content_provider(
            size_t(length), "application/octet-stream",
            [reader, buffer, first](size_t offset, size_t remaining, httplib::DataSink &sink) {
                // The offset counts from the start of the answer, not of the file: for a range
                // starting at 500, offset 0 reads byte 500. A failed read or write returns false,
                // which ends the transfer.
                const qint64 want = qMin<qint64>(qint64(remaining), qint64(buffer->size()));
                const qint64 got = reader->read(first + qint64(offset), buffer->data(), want);
                return got > 0 && sink.write(buffer->data(), size_t(got));
            });
    }

    ServiceContext &m_context;
};

} // namespace

std::shared_ptr<void> installTransferRoutes(Router &router, ServiceContext &context)
{
    // The shared_ptr<void> still remembers how to destroy a TransferRoutes. Dropping it while the
    // routes are in use would leave their handlers with a dangling this.
    return std::make_shared<TransferRoutes>(router, context);
}
