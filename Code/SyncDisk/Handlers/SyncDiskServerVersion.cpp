/*
 * Asks the server what stands at a recorded path and sorts the reply, status code first and then
 * the entry itself, into one of four outcomes.
 */
#include "SyncDiskServerVersion.h"

#include "HttpResponse.h"
#include "NDUserSession.h"
#include "SyncDiskHandlerSupport.h"

namespace {

QString textOf(const NDScalar &value)
{
    return value.isText() ? value.toText() : QString();
}

bool sameText(const NDScalar &first, const NDScalar &second)
{
    const QString text = textOf(first);
    // Two missing values both read as empty text; without the emptiness test they would pass for
    // the same version.
    return !text.isEmpty() && text == textOf(second);
}

} // namespace

bool SyncDiskServerVersion::isSameVersion(const Entry &recorded, const Entry &remote)
{
    return sameText(recorded.rev, remote.rev) || sameText(recorded.fileHash, remote.fileHash);
}

SyncDiskServerVersion::Answer SyncDiskServerVersion::compare(const Entry &recorded)
{
    // By path alone: the question is what stands at the path now, whatever
    // node it is.
    const EntryResponse answer = NDUserSession::shareUserSession()->metaDataWithPathSync(
        recorded.path_type.toText(), recorded.path.toText(), recorded.from.toText(), recorded.prefix_neid.toText(),
        QString());
    // Tested before the general failure check below, which would turn a 404 into Unknown.
    if (answer.status_code == QLatin1String("404"))
        return {Holds::Gone, Entry()};
    if (answer.status_code != QLatin1String("200") || !answer.succeeded()
        || SyncDiskHandlerSupport::isInvalidEntry(answer.entry))
        return {Holds::Unknown, Entry()};
    // A 200 can still describe a deleted item; unlike the 404 case, its entry goes along with the
    // answer.
    if (answer.entry.isDeleted.toBool())
        return {Holds::Gone, answer.entry};
    return {isSameVersion(recorded, answer.entry) ? Holds::Recorded : Holds::Other, answer.entry};
}
