// The account page of the settings window: the signed-in user, logging out
// and changing the password.

#include "KRWindowControl.h"
#include "SettingsWindowController.h"

#include "AlertPresenter.h"
#include "ChangePasswordWindowController.h"
#include "MainThread.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "OkCancelQuestion.h"
#include "RememberedSignIn.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <thread>

namespace {

using NDUtil::localized;

// Only an exact "1" or "true" in any letter case counts, so "TRUE" is true, while an empty text,
// "yes" or " 1" is false.
bool isTrue(const QString &text)
{
    return text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Finds the input by its Qt object name. The text comes back trimmed, so spaces around a typed
// password are neither compared nor sent. A name that matches no field reads as empty, the same as
// a field left blank.
QString fieldText(ChangePasswordWindowController *sheet, const QString &identifier)
{
    const QLineEdit *field = sheet->findChild<QLineEdit *>(identifier);
    return field ? field->text().trimmed() : QString();
}

// The outcome of a password change, also when the settings window was
// closed meanwhile: the password may have changed on the server. A failure
// leaves the sheet open with what was typed, to be corrected and sent again.
void showPasswordChangeResult(const SessionResponse &answer, const QPointer<ChangePasswordWindowController> &sheet,
                              const QString &oldPassword, const QString &newPassword)
{
    if (answer.errorInfo) {
        // The sheet may have been deleted while the request ran, which leaves the pointer null;
        // the alert below is shown either way.
        if (sheet)
            sheet->mOKButton()->setEnabled(true);
        // A failure without the service's words is still a failure.
        NDUtil::showAlert(answer.errorInfo->message.isEmpty()
                              ? localized(QStringLiteral("The password could not be changed"))
                              : answer.errorInfo->message);
        return;
    }
    // Runs whether or not the sheet still exists, because the remembered sign-in has to follow the
    // password that the server now holds.
    RememberedSignIn::passwordChanged(oldPassword, newPassword);
    if (sheet)
        sheet->accept();
    AlertRequest success;
    success.messageText = localized(QStringLiteral("Alert"));
    success.informativeText = localized(QStringLiteral("Reset password successfully"));
    success.buttons = {localized(QStringLiteral("OK"))};
    success.style = AlertRequest::Informational;
    AlertPresenter::shared().present(success);
}

} // namespace

// Two chained requests: the second is sent from the answer to the first, even when the first
// failed. Each answer fills the labels only if it succeeded, so a failed one leaves them as they
// were.
void SettingsWindowController::getAccountInfo()
{
    NDUserSession *session = NDUserSession::shareUserSession();
    if (session->sessionid().isEmpty())
        return;
    // Answers can arrive after the window is gone, so the callbacks hold a guarded pointer instead
    // of this.
    const QPointer<SettingsWindowController> self(this);
    session->getNDNewServerApi()->getAccountInforesult([self](const AccountInfoResponse &answer) {
        if (!self)
            return;
        if (answer.succeeded() && answer.accountInfo)
            self->applyAccountInfo(answer.accountInfo->status, answer.accountInfo->company);
        // The user's own record comes second, so its values are the ones that stay.
        NDUserSession::shareUserSession()->getUserInfo([self](const SessionResponse &reply) {
            // Checked again because the window can also go between the two answers.
            if (self && reply.succeeded() && reply.userInfo)
                self->applyUserInfo(*reply.userInfo);
        });
    });
}

// Both labels set here are written again by applyUserInfo, so these values last only when the user
// record cannot be fetched.
void SettingsWindowController::applyAccountInfo(const QString &status, const QString &company)
{
    mUserType->setText(localized(status));
    mRelatedCompany->setText(NDUtil::IsEmpty(company) ? localized(QStringLiteral("None")) : company);
    showToolTipInTextField(mRelatedCompany);
}

// The label names don't match what they show here: mSpaceUsage gets the mobile number,
// mRelatedCompany the user name and mUserType the email. Check this mapping before reusing a
// label.
void SettingsWindowController::applyUserInfo(const NDUserInfo &user)
{
    mSpaceUsage->setText(user.mobile.isEmpty() ? QString() : user.mobile);
    mRelatedCompany->setText(user.userName);
    mUserType->setText(user.email);
    if (isTrue(user.from_domain_account)) {
        // Tests for null, not for empty: an empty but non-null number still switches the caption
        // to the phone one, while a null number leaves caption and name untouched.
        if (!user.mobile.isNull()) {
            mLogionEmailAndPhone->setText(localized(QStringLiteral("Phone/setting")) + u':');
            mUserName->setText(user.mobile);
        }
    } else {
        mLogionEmailAndPhone->setText(localized(QStringLiteral("Email/setting")) + u':');
        const QString emailPrefix = QStringLiteral("email:");
        // The prefix is cut only when present, and case matters: "email:ann" shows as "ann", while
        // "ann" or "Email:ann" is shown whole.
        mUserName->setText(user.userSlug.startsWith(emailPrefix) ? user.userSlug.mid(emailPrefix.size())
                                                                  : user.userSlug);
    }
    // Comes after all the texts are set, since each tooltip depends on the label's final text.
    for (QLabel *field : {mSpaceUsage, mRelatedCompany, mUserType, mUserName})
        showToolTipInTextField(field);
}

// ---- Logout -------------------------------------------------------------------

void SettingsWindowController::goLogout()
{
    const QPointer<SettingsWindowController> self(this);
    const bool confirmed = askOkCancel(localized(QStringLiteral("Are you sure you want to log out the Nimbra Box?")),
                                       AlertRequest::Informational);
    // The window can be deleted while the question is open, so no member may be touched before
    // this check.
    if (!self)
        return;
    alertLogoutDidEnd(confirmed ? 1 : 0);
}

void SettingsWindowController::alertLogoutDidEnd(int returnCode)
{
    if (returnCode == 1)
        doLogOut();
}

// Only closes this window and posts the notice; the sign-out itself is left to the notice's
// observers, such as AppDelegate::webLogout.
void SettingsWindowController::doLogOut()
{
    close();
    NotificationCenter::defaultCenter().post(Notice::webLogout());
}

// ---- Change of password ----------------------------------------------------------

ChangePasswordWindowController *SettingsWindowController::changePasswordSheet() const
{
    return m_changePasswordSheet;
}

void SettingsWindowController::goChangeUserPassword()
{
    // A finished sheet is hidden but exists until its deferred deletion runs; testing visibility
    // as well lets a new sheet open in that gap.
    if (m_changePasswordSheet && m_changePasswordSheet->isVisible()) {
        KRWindowControl::front(m_changePasswordSheet);
        return;
    }
    // Released by its own end, not by closing.
    ChangePasswordWindowController *sheet = KRWindowControl::open<ChangePasswordWindowController>(
        m_changePasswordSheet,
        {.instance = KRWindowControl::Instance::New, .parent = this, .deleteOnClose = false, .front = false},
        [this] { return new ChangePasswordWindowController(this); });
    sheet->setWindowModality(Qt::WindowModal);
    // accept() and reject() both emit finished, so either end releases the sheet. Deletion is
    // deferred because the signal can come from inside the sheet's own button handling.
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    connect(sheet->mOKButton(), &QPushButton::clicked, this, &SettingsWindowController::endSheet);
    connect(sheet->mCancelButton(), &QPushButton::clicked, this, &SettingsWindowController::endCancelSheet);
    // open(), not exec(): no nested loop runs while the sheet is up.
    sheet->open();
}

void SettingsWindowController::endSheet()
{
    alertChangePasswordDidEnd(m_changePasswordSheet, 1);
}

void SettingsWindowController::endCancelSheet()
{
    alertChangePasswordDidEnd(m_changePasswordSheet, 0);
}

// A code of 0 cancels and any other confirms. Cancelling while a change is pending doesn't stop
// the request; its result is still announced.
void SettingsWindowController::alertChangePasswordDidEnd(ChangePasswordWindowController *sheet, int returnCode)
{
    if (!sheet)
        return;
    if (returnCode == 0) {
        sheet->reject();
        return;
    }
    const QString oldPassword = fieldText(sheet, QStringLiteral("old"));
    const QString newPassword = fieldText(sheet, QStringLiteral("new1"));
    const QString confirmation = fieldText(sheet, QStringLiteral("new2"));
    QString problem;
    // The first failing check wins: old "a" with new "b" and confirmation "c" reports the
    // mismatch, and old "a" with "a" twice reports the unchanged password.
    if (oldPassword.isEmpty())
        problem = QStringLiteral("Please input old password");
    else if (newPassword != confirmation)
        problem = QStringLiteral("Password is not the same one!");
    else if (oldPassword == newPassword)
        problem = QStringLiteral("The new password is the same as the current password");
    if (!problem.isEmpty()) {
        // The sheet stays with what was typed, to be corrected.
        NDUtil::showAlert(localized(problem));
        return;
    }
    changePassword(sheet, oldPassword, newPassword);
}

void SettingsWindowController::changePassword(ChangePasswordWindowController *sheet, const QString &oldPassword,
                                              const QString &newPassword)
{
    // One request at a time; a failure enables the button again.
    sheet->mOKButton()->setEnabled(false);
    NDUserSession *session = NDUserSession::shareUserSession();
    const std::optional<NDUserInfo> user = session->getLoginUserInfo();
    const QString uid = user ? user->uid : QString();
    session->getNDNewServerApi()->getSecurity([](const SessionResponse &) {});

    // The change is a synchronous call; on a worker it waits without a loop
    // on the main thread, and the answer comes back to whatever still exists.
    const std::shared_ptr<NDNewSeverApi> api = session->getNDNewServerApi();
    // The worker only carries this pointer along; it is tested and used on the main thread, where
    // the sheet is also deleted.
    const QPointer<ChangePasswordWindowController> target(sheet);
    // The captures are copies and leave out this, so the detached thread can outlive the window;
    // the shared pointer keeps the API object alive until the call ends.
    std::thread([api, uid, oldPassword, newPassword, target] {
        SessionResponse answer;
        // The new password goes before the old one here, the reverse of this function's own
        // parameters. Filling answer by reference relies on the callback running before the call
        // returns.
        api->modifyPasswordWithUser(uid, newPassword, oldPassword,
                                    [&answer](const SessionResponse &reply) { answer = reply; });
        runOnMain([answer, target, oldPassword, newPassword] {
            showPasswordChangeResult(answer, target, oldPassword, newPassword);
        });
    }).detach();
}
