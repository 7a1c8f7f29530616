#pragma once

#include "EntryWindowController.h"
#include "NDUserInfo.h"

#include <QPointer>

#include <optional>

class FileHistoryCellView;
class FileHistoryModel;
class QTableView;

// The versions of one remote file, newest first: restores an older version
// on the server, or downloads any version into a folder the user chooses.
//
// The opener hands over the file, a delegate (an object with the invokable
// RefreshMetaListDelegate(), told after a restore) and the signed-in user's
// record, whose uid tells the user's own lock from another's; without a
// record any lock blocks a restore.
//
// A version download goes through DownloadIntoFolder: a name that is no
// local name is refused, an existing file stays until the engine's rename
// replaces it at completion and an existing folder goes to the trash. The
// version's entry carries the revision's size, which the transfer needs.
//
// Answers that arrive after the window closed are dropped. Questions,
// alerts and the folder chooser go through the presenters. Main thread only.
class FileHistoryWindowController : public EntryWindowController
{
    Q_OBJECT

public:
    explicit FileHistoryWindowController(QWidget *parent = nullptr);

    void setDelegate(QObject *delegate) { m_delegate = delegate; }
    QObject *delegate() const { return m_delegate; }
    void setUserInfo(const std::optional<NDUserInfo> &user) { m_userInfo = user; }
    const std::optional<NDUserInfo> &userInfo() const { return m_userInfo; }

    QTableView *mTableViewHistory() const { return m_table; }
    FileHistoryModel *historyModel() const { return m_model; }

    void translateLanguage();
    void getFileHistory();
    // True when a lock of another user blocks the restore; the message
    // naming the holder follows when the server has named them.
    bool unlockMessage();

public Q_SLOTS:
    void goRecoverFile(int row);
    void goDownloadFile(int row);

protected:
    void windowDidLoad() override;
    void fillEntry() override;

private:
    void restoreAnswered(const QString &response, const QString &transportMessage);
    bool canDownload() const;
    bool canUpload() const;

    QPointer<QObject> m_delegate;
    std::optional<NDUserInfo> m_userInfo;
    FileHistoryModel *m_model = nullptr;
    FileHistoryCellView *m_cellView = nullptr;
    QTableView *m_table = nullptr;
};
