#include "MainFolderPager.h"

#include "NDUserSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

MainFolderPager::MainFolderPager(FirstPage first, NextPage next, Failure failure, Ended ended, QObject *parent)
    : QObject(parent), m_first(std::move(first)), m_next(std::move(next)), m_failure(std::move(failure)),
      m_ended(std::move(ended))
{
}

void MainFolderPager::list(const NDBrowsePtr &browse)
{
    ++m_generation;
    m_browse = browse;
    m_loading = bool(browse);
    if (browse)
        request(0);
}

void MainFolderPager::cancel()
{
    ++m_generation;
    m_browse.reset();
    m_loading = false;
}

qsizetype MainFolderPager::itemsSent(const EntryResponse &answer)
{
    // Restricted children make no entry, so the kept ones may be fewer than
    // were sent; only then is the answer read again to count them.
    const QJsonValue content = QJsonDocument::fromJson(answer.response.toUtf8()).object().value(QLatin1String("content"));
    return content.isArray() ? content.toArray().size() : answer.entry.entryArray.size();
}

void MainFolderPager::request(qint64 offset)
{
    // The recorded step keeps offset 0: a later reload starts at the top.
    NDBrowsePtr page = m_browse;
    if (offset > 0) {
        page = std::make_shared<NDBrowse>(*m_browse);
        page->browseParamates.requestOffset = QString::number(offset);
    }
    const quint64 generation = m_generation;
    QPointer<MainFolderPager> self(this);
    NDUserSession::shareUserSession()->browseWithBrowse(page, [self, generation, offset](const EntryResponse &answer) {
        if (self)
            self->answered(generation, offset, answer);
    });
}

void MainFolderPager::answered(quint64 generation, qint64 offset, const EntryResponse &answer)
{
    if (generation != m_generation)
        return;
    const NDBrowsePtr browse = m_browse;
    const bool firstPage = offset == 0;
    if (answer.errorInfo) {
        m_loading = false;
        m_failure(browse, answer, firstPage);
        if (generation == m_generation && m_ended)
            m_ended();
        return;
    }
    const qint64 limit = browse->browseParamates.requestLimit;
    const bool pages = browse->browseStyle == NDBrowse::List && limit > 0;
    const qsizetype kept = answer.entry.entryArray.size();
    const bool more = pages && (kept >= limit || itemsSent(answer) >= limit);
    if (!firstPage) {
        if (more)
            request(offset + limit);
        handOn(generation, more, answer.entry.entryArray);
        return;
    }
    m_loading = more;
    m_first(browse, answer);
    // The handlers may have started another listing.
    if (generation != m_generation)
        return;
    if (more) {
        request(offset + limit);
        return;
    }
    if (m_ended)
        m_ended();
}

void MainFolderPager::handOn(quint64 generation, bool more, QList<Entry> children)
{
    // The page goes on once the answer's delivery has returned: the answer
    // then holds no share of its records any more, so they are moved into
    // the folder instead of each being copied. The listing ends with the
    // last page handed on.
    QMetaObject::invokeMethod(
        this,
        [this, generation, more, children = std::move(children)]() mutable {
            if (generation != m_generation)
                return;
            m_next(std::move(children));
            if (more || generation != m_generation)
                return;
            m_loading = false;
            if (m_ended)
                m_ended();
        },
        Qt::QueuedConnection);
}
