#pragma once

#include "Entry.h"
#include "JobTracker.h"
#include "KRWindowController.h"
#include "NameDialogFrame.h"

#include <QObject>
#include <QPointer>

class EntryResponse;

// The dialog that renames one remote file or folder: a server move to a new
// name in the same folder. The opener hands over the item and a delegate,
// an object with the slot RefreshMetaListDelegate(), told when the folder
// it shows should be reloaded.
//
// Names go through NewNameRules before anything is sent; a refused name, or
// a rename the server refuses, leaves the dialog open with the typed name.
// A rename refused because of shared items (state 412) asks whether to go
// on and is sent once more with ignore_share (a second 412 is a failure);
// a rename answered with a job is followed behind the progress sheet while
// the dialog lives on without its window. Main thread only.
class RenameWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit RenameWindowController(QWidget *parent = nullptr);
    ~RenameWindowController() override;

    void setRenameEntry(const Entry &entry) { m_renameEntry = entry; }
    Entry renameEntry() const { return m_renameEntry; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }

    QLineEdit *mTextFieldName() const { return m_frame.nameField; }
    QLabel *mRenameTextField() const { return m_frame.label; }
    QPushButton *mOkBt() const { return m_frame.okButton; }
    JobTracker *jobTracker() const { return m_tracker; }

    void moveWithSrcPathType(const QString &srcPathType, const QString &srcPath, const NDScalar &srcFrom,
                             const NDScalar &srcNeid, const NDScalar &srcPrefix_neid, const QString &dstPathType,
                             const QString &dstPath, const NDScalar &dstFrom, const NDScalar &dstPrefix_neid,
                             bool ignore_share);

public Q_SLOTS:
    void goOK();

protected:
    void windowDidLoad() override;

private:
    void translateLanguage();
    void handleAnswer(const EntryResponse &answer, const QString &newPath, bool ignoreShare);
    void track(const QString &taskId);
    void refreshDelegate();
    void keepWhileBusy();
    void releaseIfDone();

    Entry m_renameEntry;
    QPointer<QObject> m_delegate;
    bool m_isShowAlert = false;
    bool m_sending = false;
    bool m_releaseWhenDone = false;
    NameDialogFrame m_frame;
    QPointer<JobTracker> m_tracker;
};
