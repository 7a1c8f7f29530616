/*
 * Keeps the visited steps in a list with an index to the current one, and beside it an optional
 * presented step that currentBrowse prefers. A push first cuts the steps after the index, then
 * presents, rewrites the last search or appends. Going, popping and jumping all end in
 * moveToBrowse, which finds the step by pointer, sets the index and reports. The index can lie
 * outside the list, as NotFound or as a wrapped value, so steps are fetched through browseAtIndex,
 * which then gives null.
 */
#include "NDBrowsingHistory.h"

#include "NBLog.h"
#include "NDArrayHelper.h"

#include <QStringList>

// A config is made here and setConfig ignores null, so pushes and logging can use m_config without
// a check.
NDBrowsingHistory::NDBrowsingHistory()
    : m_config(std::make_shared<NDBrowseHistoryConfig>())
{
}

NDBrowsingHistory *NDBrowsingHistory::standardBrowsingHistory()
{
    static NDBrowsingHistory history;
    return &history;
}

void NDBrowsingHistory::setConfig(const std::shared_ptr<NDBrowseHistoryConfig> &config)
{
    if (config)
        m_config = config;
}

void NDBrowsingHistory::pushToBrowse(const NDBrowsePtr &browse, const Completion &completion)
{
    if (!browse) {
        log();
        fail(completion);
        return;
    }
    // An index before the last step means the user went back, and the steps after it are given up:
    // with A, B, C and index 0, B and C go. This happens even when the pushed step is a search
    // that is then only presented.
    const quint64 count = quint64(m_browseHistoryArray.size());
    if (count > 0 && m_currentIndex < count - 1)
        popToBrowseAtIndex(m_currentIndex);

    if (!m_config->isRecordSearchBrowse() && browse->browseStyle == NDBrowse::Search) {
        presentToBrowse(browse, completion);
        return;
    }

    const NDBrowsePtr last = m_browseHistoryArray.isEmpty() ? nullptr : m_browseHistoryArray.last();
    // The recorded object itself is changed, so whoever holds its pointer sees the new words. The
    // pushed object is not recorded.
    if (last && last->browseStyle == NDBrowse::Search && browse->browseStyle == NDBrowse::Search) {
        // A refined search stays one step: the first search's folder with the
        // latest words.
        last->browseParamates.searchContent = browse->browseParamates.searchContent;
        m_currentIndex = quint64(m_browseHistoryArray.size()) - 1;
    } else {
        // Without this reset currentBrowse would go on returning the presented step instead of the
        // recorded one.
        m_presntedBrowse.reset();
        if (!last || !last->isEqualToBrowse(browse))
            m_currentIndex = nd_appendObject(m_browseHistoryArray, browse) - 1;
    }
    log();
    succeed(completion);
}

void NDBrowsingHistory::presentToBrowse(const NDBrowsePtr &browse, const Completion &completion)
{
    if (!browse) {
        log();
        fail(completion);
        return;
    }
    m_presntedBrowse = browse;
    // With nothing recorded the index wraps to the largest value, which every
    // lookup treats as outside the history.
    m_currentIndex = quint64(m_browseHistoryArray.size()) - 1;
    log();
    // The presented step has no index of its own, so it is reported with that of the last recorded
    // step.
    if (completion)
        completion(browse, m_currentIndex, std::nullopt);
}

void NDBrowsingHistory::rootWithBrowse(const NDBrowsePtr &browse, const Completion &completion)
{
    // After clearing, the push has nothing to cut or compare with, so a step that is recorded
    // lands at index 0.
    removeAllBrowses();
    pushToBrowse(browse, completion);
}

void NDBrowsingHistory::reloadWithCompletion(const Completion &completion)
{
    // Reports the current step again through the usual move. When a step is presented over
    // recorded ones, the completion receives the presented one.
    goToBrowseAtIndex(m_currentIndex, completion);
}

void NDBrowsingHistory::goToBrowse(const NDBrowsePtr &browse, const Completion &completion)
{
    moveToBrowse(browse, false, completion);
}

void NDBrowsingHistory::popToBrowse(const NDBrowsePtr &browse, const Completion &completion)
{
    moveToBrowse(browse, true, completion);
}

// An index outside the history gives a null step, which moveToBrowse refuses, so no range check is
// needed here.
void NDBrowsingHistory::goToBrowseAtIndex(quint64 index, const Completion &completion)
{
    goToBrowse(browseAtIndex(index), completion);
}

void NDBrowsingHistory::popToBrowseAtIndex(quint64 index, const Completion &completion)
{
    popToBrowse(browseAtIndex(index), completion);
}

void NDBrowsingHistory::popToRootBrowseWithCompletion(const Completion &completion)
{
    popToBrowseAtIndex(0, completion);
}

void NDBrowsingHistory::goForwordWithCompletion(const Completion &completion)
{
    goForwordWithJump(1, completion);
}

void NDBrowsingHistory::goBackWithCompletion(const Completion &completion)
{
    goBackWithJump(1, completion);
}

void NDBrowsingHistory::goForwordWithJump(qint64 jump, const Completion &completion)
{
    moveBy(jump, completion);
}

void NDBrowsingHistory::goBackWithJump(qint64 jump, const Completion &completion)
{
    // Leaving the presented step uses up one unit of the jump. With A and B recorded and a search
    // presented over them, the index is 1: a jump of 1 becomes 0 and lands on B, a jump of 2 lands
    // on A.
    if (m_presntedBrowse) {
        m_presntedBrowse.reset();
        --jump;
    }
    moveBy(-jump, completion);
}

void NDBrowsingHistory::removeBrowse(const NDBrowsePtr &browse)
{
    const qsizetype position = m_browseHistoryArray.indexOf(browse);
    if (!browse || position < 0)
        return;
    // When an earlier step goes, the index must move down with the rest: with A, B, C and index 2,
    // removing A leaves index 1, still C.
    m_browseHistoryArray.removeAll(browse);
    // Removing the current step leaves the index on the step that followed it.
    if (quint64(position) < m_currentIndex)
        --m_currentIndex;
    log();
}

void NDBrowsingHistory::removeChildrenWithBrowse(const NDBrowsePtr &browse)
{
    // The loop walks a copy because removeBrowse changes the member list, which would invalidate
    // its iterators. The copy also keeps each candidate alive while it is removed.
    const QList<NDBrowsePtr> recorded = m_browseHistoryArray;
    for (const NDBrowsePtr &candidate : recorded) {
        if (candidate->isEqualOrContainsBrowse(browse))
            removeBrowse(candidate);
    }
}

void NDBrowsingHistory::removeAllBrowses()
{
    m_browseHistoryArray.clear();
    m_currentIndex = NotFound;
    log();
}

NDBrowsePtr NDBrowsingHistory::currentBrowse() const
{
    if (m_presntedBrowse)
        return m_presntedBrowse;
    return browseAtIndex(m_currentIndex);
}

NDBrowsePtr NDBrowsingHistory::browseAtIndex(quint64 index) const
{
    // The wrapped index of an empty history reads as -1: outside as well.
    return nd_objectOrNilAtIndex(m_browseHistoryArray, qsizetype(index)).value_or(nullptr);
}

NDBrowsePtr NDBrowsingHistory::firstBrowseWithPath(const QString &path, const QString &pathType) const
{
    // Qt compares a null and an empty string as equal, so without this check a null path would
    // match a step whose path is empty.
    if (path.isNull() || pathType.isNull())
        return nullptr;
    for (const NDBrowsePtr &browse : m_browseHistoryArray) {
        if (browse->browseParamates.path == path && browse->browseParamates.pathType == pathType)
            return browse;
    }
    return nullptr;
}

NDBrowsePtr NDBrowsingHistory::lastBrowseWithPath(const QString &path, const QString &pathType) const
{
    if (path.isNull() || pathType.isNull())
        return nullptr;
    const QList<NDBrowsePtr> matching = nd_filterdArrayUsingPercolator<NDBrowsePtr>(
        m_browseHistoryArray, [&](const NDBrowsePtr &browse, qsizetype) {
            return browse->browseParamates.path == path && browse->browseParamates.pathType == pathType;
        });
    return matching.isEmpty() ? nullptr : matching.last();
}

bool NDBrowsingHistory::canGoForword() const
{
    const quint64 count = quint64(m_browseHistoryArray.size());
    // The count is tested first, since count - 1 would wrap to the largest value on an empty
    // history.
    return count > 0 && m_currentIndex != NotFound && m_currentIndex < count - 1;
}

bool NDBrowsingHistory::canGoBack() const
{
    return !m_browseHistoryArray.isEmpty() && m_currentIndex != 0;
}

void NDBrowsingHistory::moveToBrowse(const NDBrowsePtr &browse, bool dropRight, const Completion &completion)
{
    if (!browse || m_browseHistoryArray.isEmpty()) {
        log();
        fail(completion);
        return;
    }
    // The lookup compares pointers, so an equal step in another object is not found; the index
    // then stays and the completion gets the current step.
    const qsizetype position = m_browseHistoryArray.indexOf(browse);
    if (position >= 0) {
        if (dropRight)
            removeAllBrowsesRightAtIndex(quint64(position));
        m_currentIndex = quint64(position);
    }
    log();
    succeed(completion);
}

void NDBrowsingHistory::moveBy(qint64 jump, const Completion &completion)
{
    // Unsigned arithmetic: the not-found index plus one wraps negative and is
    // refused like any other step before the first.
    const qint64 target = qint64(m_currentIndex + quint64(jump));
    // On an empty history this wraps to the largest value and lets a target of 0 or more through.
    // browseAtIndex then gives null, and moveToBrowse refuses it.
    const quint64 last = quint64(m_browseHistoryArray.size()) - 1;
    if (target < 0 || quint64(target) > last) {
        log();
        fail(completion);
        return;
    }
    goToBrowse(browseAtIndex(quint64(target)), completion);
}

void NDBrowsingHistory::removeAllBrowsesRightAtIndex(quint64 index)
{
    const quint64 count = quint64(m_browseHistoryArray.size());
    if (count == 0 || index >= count - 1)
        return;
    // With five steps and index 1, this removes three steps from position 2 and leaves two.
    m_browseHistoryArray.remove(qsizetype(index + 1), qsizetype(count - index - 1));
}

void NDBrowsingHistory::succeed(const Completion &completion)
{
    if (completion)
        completion(currentBrowse(), m_currentIndex, std::nullopt);
}

void NDBrowsingHistory::fail(const Completion &completion)
{
    if (completion)
        completion(nullptr, NotFound, NDError{ErrorDomain, -1, QString()});
}

void NDBrowsingHistory::log() const
{
    // Checked first so that no text is built while logging is off.
    if (!m_config->isLog())
        return;
    QStringList steps;
    for (const NDBrowsePtr &browse : m_browseHistoryArray)
        steps.append(browse->description());
    NBLogDebug(QStringLiteral("browsing history ---> (%1)  current position ---> %2")
                   .arg(steps.join(QStringLiteral(", ")))
                   .arg(m_currentIndex));
}
