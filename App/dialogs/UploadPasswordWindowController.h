#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// The sheet in which the user types an encryption password twice. It only
// lays out and labels its controls and reports its buttons; whoever opens
// it (window-modal, with open(), never a loop of its own) judges the fields.
class UploadPasswordWindowController : public QDialog
{
    Q_OBJECT

public:
    using FinishedBlock = std::function<void(bool ok)>;

    explicit UploadPasswordWindowController(QWidget *parent = nullptr);

    void setFinishedBlock(FinishedBlock block) { m_finishedBlock = std::move(block); }
    void translateLanguage();

    QLineEdit *mPassword1() const { return m_password1; }
    QLineEdit *mPassword2() const { return m_password2; }
    QPushButton *mOKButton() const { return m_okButton; }
    QPushButton *mCancelButton() const { return m_cancelButton; }
    QLabel *mInputPassWord() const { return m_inputLabel; }
    QLabel *mConfirmPassWord() const { return m_confirmLabel; }

public Q_SLOTS:
    // Run the finished block with true and false; nothing without one.
    void goOK();
    void goCancel();

private:
    FinishedBlock m_finishedBlock;
    QLineEdit *m_password1 = nullptr;
    QLineEdit *m_password2 = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QLabel *m_inputLabel = nullptr;
    QLabel *m_confirmLabel = nullptr;
};
