#pragma once

#include "PasswordSheet.h"

#include <functional>

// The sheet in which the user types an encryption password twice. It
// reports its buttons; the opener decides when the sheet closes.
class UploadPasswordWindowController : public PasswordSheet
{
    Q_OBJECT

public:
    using FinishedBlock = std::function<void(bool ok)>;

    explicit UploadPasswordWindowController(QWidget *parent = nullptr);

    void setFinishedBlock(FinishedBlock block) { m_finishedBlock = std::move(block); }
    void translateLanguage();

    QLineEdit *mPassword1() const { return m_password1; }
    QLineEdit *mPassword2() const { return m_password2; }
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
    QLabel *m_inputLabel = nullptr;
    QLabel *m_confirmLabel = nullptr;
};
