/*
 * Asks for one name, checks it and passes it to a delegate. The setters may be called before or
 * after the window loads: they store the value and refresh the controls only once these exist. OK
 * runs the rules for the current kind, and an accepted name goes out with the dialog itself, so
 * that the delegate decides when to close it.
 */
#include "CreateFolderWindowController.h"

#include "KRWindowControl.h"
#include "NDUtilAlert.h"
#include "NDUtilText.h"
#include "NewNameRules.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

using NDUtil::localized;

} // namespace

CreateFolderWindowController::CreateFolderWindowController(QWidget *parent) : KRWindowController(parent)
{
    setObjectName(QStringLiteral("CreateFolderWindowController"));
}

CreateFolderWindowController::~CreateFolderWindowController() = default;

CreateFolderWindowController *CreateFolderWindowController::shareCreateWindowController()
{
    return KRWindowControl::openShared<CreateFolderWindowController>({.deleteOnClose = false, .front = false});
}

void CreateFolderWindowController::setDefaultFileName(const QString &name)
{
    m_defaultFileName = name;
    if (isWindowLoaded())
        translateLanguage();
}

void CreateFolderWindowController::setCreateFileType(int type)
{
    m_createFileType = type;
    if (isWindowLoaded())
        translateLanguage();
}

void CreateFolderWindowController::setDelegate(CloseCreateFolderWindowControllerDelegate *delegate)
{
    m_delegate = delegate;
    // The raw pointer cannot tell when its target dies. A delegate that is also a QObject is
    // therefore watched through a QPointer, and the flag separates "was never a QObject" from "has
    // been destroyed".
    QObject *object = dynamic_cast<QObject *>(delegate);
    m_delegateObject = object;
    m_delegateIsObject = object != nullptr;
}

CloseCreateFolderWindowControllerDelegate *CreateFolderWindowController::delegate() const
{
    if (m_delegateIsObject && !m_delegateObject)
        return nullptr;
    return m_delegate;
}

void CreateFolderWindowController::windowDidLoad()
{
    m_frame = NameDialogFrame::build(this, [this] { goOK(); });
    translateLanguage();
    KRWindowController::windowDidLoad();
}

void CreateFolderWindowController::translateLanguage()
{
    // Reachable from outside before the window has loaded, when the frame has no controls yet.
    if (!m_frame.label)
        return;
    setWindowTitle(m_defaultFileName);
    m_frame.label->setText(m_createFileType == Folder ? localized(QStringLiteral("NFName")) + QLatin1Char(':')
                                                       : localized(QStringLiteral("文件名称")));
    m_frame.okButton->setText(localized(QStringLiteral("OK")));
    // Replaces whatever the user has typed, so changing the name or kind while the dialog is open
    // resets the field.
    m_frame.nameField->setText(m_defaultFileName);
}

void CreateFolderWindowController::goOK()
{
    const QString typed = m_frame.nameField->text();
    const auto dialog = m_createFileType == Folder ? NewNameRules::Dialog::NewFolder : NewNameRules::Dialog::NewDocument;
    if (const auto refused = NewNameRules::refusal(typed, dialog)) {
        NDUtil::showAlert(localized(*refused));
        return;
    }
    if (CloseCreateFolderWindowControllerDelegate *taker = delegate())
        taker->closeCreateFolderWindowController(typed, this);
}

void CreateFolderWindowController::closeEvent(QCloseEvent *event)
{
    KRWindowController::closeEvent(event);
    // A close that the base class refuses keeps the typed name.
    if (!event->isAccepted() || !m_frame.nameField)
        return;
    m_frame.nameField->clear();
    translateLanguage();
}
