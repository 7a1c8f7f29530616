#pragma once

#include "Entry.h"
#include "FolderTreeBox.h"
#include "JobTracker.h"
#include "KRWindowController.h"

#include <QList>
#include <QPointer>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class BatchResponse;
class NDNewSeverApi;
class QGroupBox;
class QPushButton;
class QTreeView;

// The dialog in which the user picks a folder of the remote tree and copies
// or moves the items chosen in the native main window into it.
//
// The opener hands over the items (srcPath), its access mode and current
// folder, shows the window and sets the finished block; the dialog answers
// only through that block. Refusals (no folder, the folder the items are
// in, the rights) send nothing and leave the dialog as it was; a refused
// request enables the buttons again and keeps the dialog open. A request
// answered with a job closes the window and follows the job behind the
// progress sheet (JobTracker); the dialog lives on meanwhile, so the opener
// keeps it. A move refused because of shared items (state 412) asks whether
// to go on and is sent once more with ignore_share; a second 412 is a
// failure. Main thread only.
class CopyMoveWindowController : public KRWindowController
{
    Q_OBJECT

public:
    using FinishedBlock = std::function<void(bool)>;

    explicit CopyMoveWindowController(QWidget *parent = nullptr);
    ~CopyMoveWindowController() override;

    // Set before the window loads.
    void setSrcPath(const QList<Entry> &entries) { m_srcPath = entries; }
    void addSrcPath(const Entry &entry) { m_srcPath.append(entry); }
    QList<Entry> srcPath() const { return m_srcPath; }
    // Kept for the opener, not read here.
    void setMAccessMode_Root(const QString &accessMode) { m_accessModeRoot = accessMode; }
    QString mAccessMode_Root() const { return m_accessModeRoot; }
    void setMDirctoryList(const QList<Entry> &folders) { m_directoryList = folders; }
    QList<Entry> mDirctoryList() const { return m_directoryList; }
    void setFinishedBlock(FinishedBlock block) { m_finishedBlock = std::move(block); }

    QPushButton *mMoveButton() const { return m_moveButton; }
    QPushButton *mCopyButton() const { return m_copyButton; }
    QGroupBox *mBox() const { return m_picker.box; }
    QTreeView *mOutLineView() const { return m_picker.tree; }
    DataSource *dataSource() const { return m_picker.source.get(); }
    // The job being followed, if any.
    JobTracker *jobTracker() const { return m_tracker; }

    // The folder of the selected row; the private root is listed afresh for
    // its own rights (nothing when that fails). Nothing without a selection.
    void getSelectedBoxData(const std::function<void(const std::optional<Entry> &)> &result);

public Q_SLOTS:
    // Both buttons' action: the Copy button copies, anything else moves.
    void gocopyMove(QObject *sender);
    void goOK();
    // Nothing reports "nil" here any more; kept for callers that do.
    void whenFinished(const QVariant &result);

protected:
    void windowDidLoad() override;

private:
    struct Request
    {
        bool copy = false;
        bool ignoreShare = false;
        Entry target;
        QVariantList pathArr, pathTypeArr, fromArr, revArr, prefix_neidArr, neidArray;
    };

    void buildControls();
    void translateLanguage();
    void send(const Entry &target, bool copy);
    void batchMoveWithUrlsPathType(const std::shared_ptr<NDNewSeverApi> &api, bool ignoreShare);
    void handleAnswer(const BatchResponse &answer, bool copy, bool ignoreShare,
                      const std::shared_ptr<NDNewSeverApi> &api);
    void askToIgnoreShare(const QString &message, const std::shared_ptr<NDNewSeverApi> &api);
    void track(const QString &taskId, bool copy);
    void jobAlert(const QString &message);
    void runFinished();
    void setButtonsEnabled(bool enabled);
    void releaseIfDone();

    QList<Entry> m_srcPath;
    QList<Entry> m_directoryList;
    QString m_accessModeRoot;
    FinishedBlock m_finishedBlock;
    Request m_request;
    bool m_isShowAlert = false;
    bool m_choosing = false;
    bool m_sending = false;
    bool m_releaseWhenDone = false;

    FolderTreeBox m_picker;
    QPushButton *m_moveButton = nullptr;
    QPushButton *m_copyButton = nullptr;
    QPointer<JobTracker> m_tracker;
};
