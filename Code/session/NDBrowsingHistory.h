#pragma once

#include "NBFileManager.h"
#include "NDBrowse.h"
#include "NDBrowseHistoryConfig.h"

#include <QList>
#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

// The steps a file view has visited, with a current position, so that the
// view can go back and forward, jump along its breadcrumb, reload the current
// step and show a search on top without recording it.
//
// Every navigation reports, before it returns, to its optional completion:
// the current step and index on success; no step, NotFound and an error of
// ErrorDomain with code -1 when refused. Not synchronised: window code uses it
// from the main thread.
class NDBrowsingHistory
{
public:
    static constexpr quint64 NotFound = quint64(std::numeric_limits<qint64>::max());
    static inline const QString ErrorDomain = QStringLiteral("com.nimbracloud.box.browse");
    using Completion = std::function<void(const NDBrowsePtr &browse, quint64 index, const std::optional<NDError> &error)>;

    NDBrowsingHistory();
    NDBrowsingHistory(const NDBrowsingHistory &) = delete;
    NDBrowsingHistory &operator=(const NDBrowsingHistory &) = delete;

    // The history the windows share, made on first use.
    static NDBrowsingHistory *standardBrowsingHistory();

    std::shared_ptr<NDBrowseHistoryConfig> config() const { return m_config; }
    // A null config is ignored.
    void setConfig(const std::shared_ptr<NDBrowseHistoryConfig> &config);

    const QList<NDBrowsePtr> &browseHistoryArray() const { return m_browseHistoryArray; }
    quint64 currentIndex() const { return m_currentIndex; }
    NDBrowsePtr presntedBrowse() const { return m_presntedBrowse; }
    // Kept for the windows; the pushes follow the config's flag.
    bool recordSearchBrowse() const { return m_recordSearchBrowse; }
    void setRecordSearchBrowse(bool record) { m_recordSearchBrowse = record; }
    quint64 length() const { return m_length; }
    void setLength(quint64 length) { m_length = length; }

    // Records a step: the steps right of the current one are dropped; a
    // search after a recorded search rewrites that search's words; a step
    // equal to the last one is not added again.
    void pushToBrowse(const NDBrowsePtr &browse, const Completion &completion = {});
    // Shows a step on top of the last recorded one without recording it.
    void presentToBrowse(const NDBrowsePtr &browse, const Completion &completion = {});
    // Starts over with the step as the only one.
    void rootWithBrowse(const NDBrowsePtr &browse, const Completion &completion = {});
    void reloadWithCompletion(const Completion &completion = {});

    // Moves to a recorded step (found by identity), keeping / dropping every
    // step right of it.
    void goToBrowse(const NDBrowsePtr &browse, const Completion &completion = {});
    void popToBrowse(const NDBrowsePtr &browse, const Completion &completion = {});
    void goToBrowseAtIndex(quint64 index, const Completion &completion = {});
    void popToBrowseAtIndex(quint64 index, const Completion &completion = {});
    void popToRootBrowseWithCompletion(const Completion &completion = {});

    void goForwordWithCompletion(const Completion &completion = {});
    void goBackWithCompletion(const Completion &completion = {});
    void goForwordWithJump(qint64 jump, const Completion &completion = {});
    // Leaving a presented step counts as one step back.
    void goBackWithJump(qint64 jump, const Completion &completion = {});

    void removeBrowse(const NDBrowsePtr &browse);
    // Removes every recorded step that shows the step's folder or one inside it.
    void removeChildrenWithBrowse(const NDBrowsePtr &browse);
    // Empties the history; a presented step stays.
    void removeAllBrowses();

    NDBrowsePtr currentBrowse() const;
    NDBrowsePtr browseAtIndex(quint64 index) const;
    NDBrowsePtr firstBrowseWithPath(const QString &path, const QString &pathType) const;
    NDBrowsePtr lastBrowseWithPath(const QString &path, const QString &pathType) const;
    bool canGoForword() const;
    bool canGoBack() const;

private:
    void moveToBrowse(const NDBrowsePtr &browse, bool dropRight, const Completion &completion);
    void moveBy(qint64 jump, const Completion &completion);
    void removeAllBrowsesRightAtIndex(quint64 index);
    void succeed(const Completion &completion);
    void fail(const Completion &completion);
    void log() const;

    QList<NDBrowsePtr> m_browseHistoryArray;
    quint64 m_currentIndex = NotFound;
    NDBrowsePtr m_presntedBrowse;
    std::shared_ptr<NDBrowseHistoryConfig> m_config;
    bool m_recordSearchBrowse = true;
    quint64 m_length = 0;
};
