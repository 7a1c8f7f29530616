#pragma once

#include "HttpResponse.h"
#include "NDBrowse.h"

#include <QObject>

#include <functional>

// Lists one browse step at a time. A folder listing asks for its first page,
// then for the following pages one at a time (the step copied with its
// offset advanced) until a page where the server sent fewer items than the
// limit. Only the step listed last is current: answers and pages of a step
// that was left are dropped, so a slow answer never replaces a newer one.
class MainFolderPager : public QObject
{
    Q_OBJECT

public:
    using FirstPage = std::function<void(const NDBrowsePtr &browse, const EntryResponse &answer)>;
    using NextPage = std::function<void(QList<Entry> children)>;
    using Failure = std::function<void(const NDBrowsePtr &browse, const EntryResponse &answer, bool firstPage)>;
    using Ended = std::function<void()>;

    MainFolderPager(FirstPage first, NextPage next, Failure failure, Ended ended, QObject *parent = nullptr);

    // Starts listing the step; whatever was under way is no longer current.
    void list(const NDBrowsePtr &browse);
    // Drops the step under way, if any.
    void cancel();
    NDBrowsePtr currentBrowse() const { return m_browse; }
    bool isLoading() const { return m_loading; }

    // How many items the server sent in the answer, restricted ones included.
    static qsizetype itemsSent(const EntryResponse &answer);

private:
    void request(qint64 offset);
    void answered(quint64 generation, qint64 offset, const EntryResponse &answer);
    void handOn(quint64 generation, bool more, QList<Entry> children);

    FirstPage m_first;
    NextPage m_next;
    Failure m_failure;
    Ended m_ended;
    NDBrowsePtr m_browse;
    quint64 m_generation = 0;
    bool m_loading = false;
};
