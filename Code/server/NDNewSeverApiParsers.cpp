// Answer parsers and the path-list builders of the batch operations.

#include "NDNewSeverApi.h"

#include "NDDictionaryHelper.h"
#include "NDPropertyList.h"
#include "SessionParam.h"

#include <QJsonObject>

namespace {

// Marks an answer such as {"type": "error"}. A dictionary without "type" compares as an empty
// string and is not a mark.
bool isErrorMark(const QVariantMap &answer)
{
    return answer.value(QStringLiteral("type")).toString() == QLatin1String("error");
}

// The answer as a dictionary, unless it is something else or the error mark.
std::optional<QVariantMap> plainDictionary(const QVariant &answer)
{
    // The type is tested before toMap(), which turns a list or a plain text into an empty map;
    // that would then pass for a valid, empty answer. A dictionary that really is empty is
    // accepted.
    if (answer.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    QVariantMap map = answer.toMap();
    if (isErrorMark(map))
        return std::nullopt;
    return map;
}

// The record of a dictionary answer, unless it is something else or the error mark.
template <typename T>
std::optional<T> plainRecord(const QVariant &answer)
{
    if (!plainDictionary(answer))
        return std::nullopt;
    return NDBaseModelObject::initWithDataDic<T>(answer);
}

// The records of a list answer, one per item.
template <typename T>
QList<T> recordsOf(const QVariant &list)
{
    // Nothing is filtered, so the record at an index belongs to the item at that index. A value
    // that is not a list gives no records, which is why callers test the type first when that
    // matters.
    QList<T> records;
    const QVariantList items = list.toList();
    for (const QVariant &item : items)
        records.append(T::initWithAttributes(item));
    return records;
}

// Lets the parallel lists be shorter than the paths: past the end the fallback is used. A value
// that is present but empty is returned as it is, not replaced.
QVariant element(const QVariantList &list, qsizetype index, const QVariant &fallback)
{
    if (list.isEmpty())
        return fallback;
    return list.value(index, fallback);
}

} // namespace

// Also stores the uid in SessionParam, so parsing an answer here changes the state of the session.
// An empty uid is not stored, or it would wipe the one already known.
std::optional<NDUserInfo> NDNewSeverApi::getUserInfo(const QVariant &answer)
{
    std::optional<NDUserInfo> info = plainRecord<NDUserInfo>(answer);
    if (info && !info->uid.isEmpty())
        SessionParam::setUserId(info->uid);
    return info;
}

std::optional<Entry> NDNewSeverApi::getEntry(const QVariant &answer)
{
    if (!plainDictionary(answer))
        return std::nullopt;
    return Entry::initWithAttributes(answer);
}

std::optional<Entry> NDNewSeverApi::getEntry(const QJsonDocument &answer)
{
    // Refused alike: anything but a dictionary, and the error mark.
    if (!answer.isObject() || NDHttpClient::isErrorMark(answer))
        return std::nullopt;
    return Entry::initWithJson(answer.object());
}

// Reads the keys "upload_id", "needed_block" and "metadata"; getCommitResponse fills the same
// record from "uploadId", "neededBlock" and "entry". From {"upload_id": "u1", "needed_block":
// ["b0", "b2"]} comes uploadId "u1" with two needed blocks and an entry left unset. Only the type
// of the answer is tested, not the error mark.
std::optional<CommitResponse> NDNewSeverApi::parseCommit(const QVariant &answer)
{
    if (answer.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap d = answer.toMap();
    CommitResponse commit;
    commit.uploadId = NDScalar::fromVariant(d.value(QStringLiteral("upload_id")));
    const QVariant needed = d.value(QStringLiteral("needed_block"));
    if (needed.typeId() == QMetaType::QVariantList) {
        const QVariantList blocks = needed.toList();
        for (const QVariant &block : blocks)
            commit.neededBlock.append(block.toString());
    }
    const QVariant metadata = d.value(QStringLiteral("metadata"));
    if (metadata.typeId() == QMetaType::QVariantMap)
        commit.entry = Entry::initWithAttributes(metadata);
    return commit;
}

// An empty list means either that nothing failed or that the answer could not be read, so the
// caller has to judge the request by its status as well.
QList<ErrorInfo> NDNewSeverApi::getErrorInfoArr(const QVariant &answer)
{
    QList<ErrorInfo> errors;
    const std::optional<QVariantMap> d = plainDictionary(answer);
    if (!d)
        return errors;
    const QVariant failed = d->value(QStringLiteral("failed"));
    if (failed.typeId() != QMetaType::QVariantList)
        return errors;
    const QVariantList items = failed.toList();
    for (const QVariant &item : items)
        errors.append(NDBaseModelObject::initWithDataDic<ErrorInfo>(item));
    return errors;
}

std::optional<DeltaResponse> NDNewSeverApi::getDeltaResponse(const QVariant &answer)
{
    if (!plainDictionary(answer))
        return std::nullopt;
    // Goes through JSON so that the fields are read in one place, the overload below.
    return getDeltaResponse(QJsonDocument::fromVariant(answer));
}

std::optional<DeltaResponse> NDNewSeverApi::getDeltaResponse(const QJsonDocument &answer)
{
    if (!answer.isObject() || NDHttpClient::isErrorMark(answer))
        return std::nullopt;
    const QJsonObject d = answer.object();
    DeltaResponse delta;
    delta.cursor = NDScalar::fromJson(d.value(QLatin1String("cursor")));
    delta.hasMore = NDScalar::fromJson(d.value(QLatin1String("has_more")));
    delta.isReset = NDScalar::fromJson(d.value(QLatin1String("reset")));
    delta.count = NDScalar::fromJson(d.value(QLatin1String("count")));
    delta.entrys = Entries::initWithJson(d.value(QLatin1String("entries")));
    // deltaFiller moves this record over the whole response. Without a status set here, a good
    // page would lose its own and no longer count as succeeded in deltaPagesAndWait.
    delta.status_code = QStringLiteral("200");
    return delta;
}

// A single dictionary becomes a list of one. An empty list is a valid answer without deliveries,
// while nullopt stands for the error mark or any other type.
std::optional<QList<Delivery>> NDNewSeverApi::getDelivery(const QVariant &answer)
{
    if (answer.typeId() == QMetaType::QVariantMap) {
        if (!plainDictionary(answer))
            return std::nullopt;
        return QList<Delivery>{Delivery::initWithAttributes(answer)};
    }
    if (answer.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return recordsOf<Delivery>(answer);
}

std::optional<Folder_Info> NDNewSeverApi::folderInfo(const QVariant &answer)
{
    return plainRecord<Folder_Info>(answer);
}

std::optional<AccountInfo> NDNewSeverApi::parseAccountInfo(const QVariant &answer)
{
    std::optional<AccountInfo> info = plainRecord<AccountInfo>(answer);
    // setDomain reads the raw answer a second time, so it runs only once the answer has been
    // accepted and the record exists.
    if (info)
        info->setDomain(answer);
    return info;
}

// A dictionary, the error mark included, gives the same empty list as a file without revisions.
QList<Revision> NDNewSeverApi::getRevisions(const QVariant &answer)
{
    if (answer.typeId() != QMetaType::QVariantList)
        return {};
    return recordsOf<Revision>(answer);
}

VersionResponse NDNewSeverApi::getVersionResponse(const GetFileResponse &response)
{
    VersionResponse version;
    version.setHttpResponse(response);
    if (response.data) {
        // Published as XML; the binary form is not taken from the network.
        const std::optional<QVariant> manifest = NDPropertyList::readXml(*response.data);
        const bool dictionary = manifest && manifest->typeId() == QMetaType::QVariantMap;
        // A manifest that cannot be read, or is no dictionary, still gives a version, built from
        // an invalid QVariant. Without any data the version is left as constructed.
        version.version = Version::initWithAttributes(dictionary ? *manifest : QVariant());
    }
    return version;
}

// Parses a user record, not a page of the change feed; getDeltaResponse does that. Unlike
// getUserInfo it leaves SessionParam alone.
std::optional<NDUserInfo> NDNewSeverApi::getDelta(const QVariant &answer)
{
    return plainRecord<NDUserInfo>(answer);
}

// The whole list goes into one ShareEntry. A dictionary is refused, and with it the error mark.
std::optional<ShareEntry> NDNewSeverApi::getShareEntry(const QVariant &answer)
{
    if (answer.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return ShareEntry::initWithAttributes(answer);
}

// Wraps the hits as children of an otherwise unfilled entry. Hits that give no entry are skipped,
// so there may be fewer children than hits; an answer without "search_result" gives an entry with
// no children, not nullopt.
std::optional<Entry> NDNewSeverApi::getEntryFromSearchResult(const QVariant &answer)
{
    const std::optional<QVariantMap> d = plainDictionary(answer);
    if (!d)
        return std::nullopt;
    Entry result;
    const QVariantList hits = d->value(QStringLiteral("search_result")).toList();
    for (const QVariant &hit : hits) {
        if (std::optional<Entry> entry = Entry::initWithAttributes(hit))
            result.entryArray.append(std::move(*entry));
    }
    return result;
}

std::optional<CommitResponse> NDNewSeverApi::getCommitResponse(const QVariant &answer)
{
    const std::optional<QVariantMap> d = plainDictionary(answer);
    if (!d)
        return std::nullopt;
    CommitResponse commit;
    commit.uploadId = NDScalar::fromVariant(d->value(QStringLiteral("uploadId")));
    const QVariant entry = d->value(QStringLiteral("entry"));
    if (entry.typeId() == QMetaType::QVariantMap)
        commit.entry = Entry::initWithAttributes(entry);
    // toList() gives an empty list when "neededBlock" is absent or of another kind, so no type
    // test is needed.
    const QVariantList blocks = d->value(QStringLiteral("neededBlock")).toList();
    for (const QVariant &block : blocks)
        commit.neededBlock.append(block.toString());
    return commit;
}

std::optional<ErrorInfo> NDNewSeverApi::getErrorInfo(const QVariant &answer)
{
    return plainRecord<ErrorInfo>(answer);
}

QVariantList NDNewSeverApi::getEmailArray(const QVariant &answer)
{
    if (answer.typeId() != QMetaType::QVariantMap)
        return {};
    return answer.toMap().value(QStringLiteral("result")).toList();
}

// Builds one item for each path; the other lists are matched by index. With paths "a" and "b" and
// the single path type "share_in", the second item falls back to "self". Surplus values in the
// other lists are ignored.
QVariantList NDNewSeverApi::dictofWithPathType(const QVariantList &pathTypes, const QVariantList &paths,
                                               const QVariantList &froms, const QVariantList &prefixNeids,
                                               const QVariantList &revs)
{
    QVariantList items;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QVariantMap item;
        // The key "rev" is left out altogether when no revisions are given. A list that is only
        // too short still sets the key, with an invalid value.
        if (!revs.isEmpty())
            item.insert(QStringLiteral("rev"), revs.value(i));
        item.insert(QStringLiteral("prefix_neid"), element(prefixNeids, i, QStringLiteral("")));
        item.insert(QStringLiteral("root"), QStringLiteral("databox"));
        item.insert(QStringLiteral("path"), paths.at(i));
        item.insert(QStringLiteral("path_type"), element(pathTypes, i, QStringLiteral("self")));
        item.insert(QStringLiteral("from"), element(froms, i, QStringLiteral("")));
        items.append(item);
    }
    return items;
}

// Takes neids before revs, while dictionaryWithPathType takes revs before neids. All of them are
// QVariantList, so the compiler does not notice a swap.
QVariantList NDNewSeverApi::dictofWithPathType(const QVariantList &pathTypes, const QVariantList &paths,
                                               const QVariantList &froms, const QVariantList &prefixNeids,
                                               const QVariantList &neids, const QVariantList &revs)
{
    // Items of the share spaces also carry their neid.
    QVariantList items = dictofWithPathType(pathTypes, paths, froms, prefixNeids, revs);
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Uses the same fallback as the builder above, so an item whose path type was not given
        // counts as "self" and gets no neid.
        const QString pathType = element(pathTypes, i, QStringLiteral("self")).toString();
        if (pathType != QLatin1String("share_in") && pathType != QLatin1String("share_out"))
            continue;
        QVariantMap item = items.at(i).toMap();
        // The index is that of the item, not a count of shared items: for path types "self",
        // "share_in" and neids "1", "2", only the second item gets a neid, and it is "2".
        item.insert(QStringLiteral("neid"), element(neids, i, QStringLiteral("")));
        // toMap() returned a copy, so the changed item has to be written back.
        items[i] = item;
    }
    return items;
}

// Sets the neid on each item whatever its path type, where the longer dictofWithPathType does so
// for share_in and share_out only. A neid that is not given goes in as an empty string.
QVariantList NDNewSeverApi::dictionaryWithPathType(const QVariantList &pathTypes, const QVariantList &paths,
                                                   const QVariantList &froms, const QVariantList &prefixNeids,
                                                   const QVariantList &revs, const QVariantList &neids)
{
    QVariantList items = dictofWithPathType(pathTypes, paths, froms, prefixNeids, revs);
    for (qsizetype i = 0; i < items.size(); ++i) {
        QVariantMap item = items.at(i).toMap();
        item.insert(QStringLiteral("neid"), element(neids, i, QStringLiteral("")));
        items[i] = item;
    }
    return items;
}
