#pragma once

#include "AccountStore.h"
#include "BlockStore.h"
#include "FileTree.h"
#include "HttpExchange.h"
#include "JobRunner.h"
#include "MetaDatabase.h"
#include "ServiceOptions.h"

#include <QJsonObject>
#include <atomic>
#include <mutex>
#include <optional>
#include <map>
#include <set>

// What every group of routes works with, plus the settings tests may change while running.
struct ServiceContext
{
    explicit ServiceContext(const ServiceOptions &options);

    ServiceOptions options;
    MetaDatabase database;
    AccountStore accounts;
    FileTree tree;
    BlockStore blocks;
    JobRunner jobs;
    std::atomic<int> jobThreshold;
    std::atomic<int> deltaPageSize;

    QJsonObject manifest() const;
    void setManifest(const QJsonObject &keys);
    // The installer package the manifest names, with its digest; none by default.
    struct UpdatePackage
    {
        QString name;
        QByteArray content;
        QString sha256;      // lower-case hexadecimal
    };
    std::optional<UpdatePackage> updatePackage() const;
    // An empty name removes the package.
    void setUpdatePackage(const QString &name, const QByteArray &content);

    // Items someone is co-editing in the browser's document editor (not kept across restarts).
    bool hasDocsLock(qint64 neid) const;
    void setDocsLock(qint64 neid, bool held);

    // Flags of an item that tests and the demo set by hand; an unset flag
    // keeps what the item's place says (not kept across restarts).
    struct ItemMarks
    {
        std::optional<bool> team;          // "is_team" (false unless set)
        std::optional<bool> shared;        // "is_shared"
        std::optional<bool> docsLock;      // "has_docs_lock"
        std::optional<int> dirType;        // "dir_type"
        std::optional<bool> restricted;    // "access_restriction"
        std::optional<QString> desc;       // "desc" (empty unless set)
    };
    ItemMarks itemMarks(qint64 neid) const;
    void setItemMarks(qint64 neid, const ItemMarks &marks);
    // Deleting or moving an item that is shared, or lies below a shared
    // folder, changes what others see: such a request is refused with state
    // 412 until the client says "ignore_share".
    std::optional<Failure> shareConflict(const Node &node);

    // The user's space named by "path_type" ("self" when none); a failure for an unknown one.
    Outcome<SpaceRef> space(const HttpExchange &exchange, const QString &pathType) const;
    // The item an operation addresses: by "neid" when given, else by space and path.
    Outcome<Node> item(const HttpExchange &exchange, const QString &rawPath, const QString &pathType,
                       const QString &neid = QString());
    bool visible(const Node &node, qint64 userId) const { return node.owner == 0 || node.owner == userId; }
    qint64 quotaOf(qint64 userId);
    // Stores bytes as blocks and a file over them, without quota (seeding and tests).
    Outcome<Node> storeContent(const SpaceRef &space, const QString &path, qint64 userId, const QByteArray &content);

private:
    mutable std::mutex m_manifestMutex;
    QJsonObject m_manifest;
    std::optional<UpdatePackage> m_updatePackage;
    mutable std::mutex m_docsLockMutex;
    std::set<qint64> m_docsLocks;
    mutable std::mutex m_marksMutex;
    std::map<qint64, ItemMarks> m_itemMarks;
};

QString isoTime(qint64 seconds);
QString sizeText(qint64 bytes);
