#pragma once

#include "KRWindowController.h"
#include "NameDialogFrame.h"

#include <QPointer>
#include <QString>

class CreateFolderWindowController;

// Who takes an accepted new name: it creates the item on the server and
// closes the dialog (or leaves it open when the server refuses the name).
class CloseCreateFolderWindowControllerDelegate
{
public:
    virtual ~CloseCreateFolderWindowControllerDelegate() = default;
    virtual void closeCreateFolderWindowController(const QString &name, CreateFolderWindowController *window) = 0;
};

// The one dialog of the process that asks for the name of a new folder or a
// new office document. It checks the name by NewNameRules and hands the
// name, as typed, to its delegate; it sends nothing itself.
//
// An opener takes the shared dialog, sets the proposed name, the kind and
// itself as delegate, then shows it. Closing the window empties the name
// field, so the next showing starts from the proposed name. Main thread only.
class CreateFolderWindowController : public KRWindowController
{
    Q_OBJECT

public:
    enum FileType { Folder = 1, WordDocument = 2, PowerPointDocument = 3, ExcelDocument = 4 };

    explicit CreateFolderWindowController(QWidget *parent = nullptr);
    ~CreateFolderWindowController() override;

    // The shared dialog, made on first use; it is hidden, not released, when closed.
    static CreateFolderWindowController *shareCreateWindowController();

    void setDefaultFileName(const QString &name);
    QString defaultFileName() const { return m_defaultFileName; }
    void setCreateFileType(int type);
    int createFileType() const { return m_createFileType; }
    // Not owned; a delegate that is also a QObject is forgotten when it goes.
    void setDelegate(CloseCreateFolderWindowControllerDelegate *delegate);

    QLabel *mNewFolderTextFile() const { return m_frame.label; }
    QLineEdit *mTextFieldName() const { return m_frame.nameField; }
    QPushButton *mOkBt() const { return m_frame.okButton; }

    void translateLanguage();

public Q_SLOTS:
    void goOK();

protected:
    void windowDidLoad() override;
    void closeEvent(QCloseEvent *event) override;

private:
    CloseCreateFolderWindowControllerDelegate *delegate() const;

    int m_createFileType = Folder;
    QString m_defaultFileName;
    CloseCreateFolderWindowControllerDelegate *m_delegate = nullptr;
    QPointer<QObject> m_delegateObject;
    bool m_delegateIsObject = false;
    NameDialogFrame m_frame;
};
