/*
 * Builds the share-link window, loads or creates the link of one remote item, and carries out
 * copy, mail, cancel and settings changes. Loading, creating and changing a link meet in one pair:
 * goMakeDelivery sends the create request, and loadWindowWithDelivery shows the first delivery of
 * an answer. The latest create or fetch answer is kept in m_deliveryResponse, from which
 * goSettings later fills the sheet. The sheet's OK runs through endSheet, which checks the input,
 * submits it and only then closes the sheet. Requests answer through callbacks holding a QPointer,
 * so the window may be destroyed while one is pending.
 */
#include "DeliveryWindowController.h"

#include "DeliverySettingsWindowController.h"
#include "controls/HyperLinkButton.h"
#include "NDDateHelper.h"
#include "NDNewSeverApi.h"
#include "NDPrivilege.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilInterface.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"
#include "NamedWidget.h"
#include "OkCancelQuestion.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

using NDUtil::localized;

// How much the window grows to show the e-mail message.
constexpr int MessageAreaHeight = 100;
// Seconds from the picked instant to the service's day (UTC+8): the service
// reads the expiry as a date of its own zone.
constexpr qint64 ServiceDayOffset = 28800;
// Compared with QString::size(), which counts UTF-16 units, so a character outside the basic plane
// counts as two.
constexpr int LongestNote = 125;
constexpr int YearsOfLinkAtMost = 20;

QString colon(const QString &key)
{
    return localized(key) + u':';
}

// "1" and "true" in any letter case count as set; every other text, the empty one included, counts
// as not set.
bool isFlagSet(const QString &text)
{
    return text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QColor linkBlue()
{
    return QPalette().color(QPalette::Link);
}

// Fetched from the session at each use rather than stored, so a request goes through the interface
// the session holds at that moment.
std::shared_ptr<NDNewSeverApi> api()
{
    return NDUserSession::shareUserSession()->getNDNewServerApi();
}

} // namespace

DeliveryWindowController::DeliveryWindowController(QWidget *parent) : KRWindowController(parent)
{
    setObjectName(QStringLiteral("DeliveryWindowController"));
}

DeliveryWindowController::~DeliveryWindowController() = default;

// The controls come first because the later steps write to them; until buildWindow has run, the
// widget getters return null. translateLanguage also puts in the starting values of the facts, so
// it runs before the request whose answer replaces them.
void DeliveryWindowController::windowDidLoad()
{
    buildWindow();
    KRWindowController::windowDidLoad();
    translateLanguage();
    getShareLink();
    setEmailSendHidden();
}

void DeliveryWindowController::buildWindow()
{
    m_links = makeNamed<QLineEdit>(nullptr, "mTextFieldLinks");
    m_links->setReadOnly(true);
    m_copyButton = makeNamed<QPushButton>(nullptr, "mCopyDeliveryBt");
    m_copyHint = new QLabel;
    m_passwordLabel = new QLabel;
    m_password = makeNamed<QLabel>(nullptr, "mTextFieldPassword");
    m_authorityLabel = new QLabel;
    m_rights = makeNamed<QLabel>(nullptr, "mUploadAndDownLoadTextField");
    m_validLabel = new QLabel;
    m_validity = makeNamed<QLabel>(nullptr, "mTextFieldPermission");
    m_settingButton = makeNamed<HyperLinkButton>(nullptr, "mSettingBt");
    m_sendToLabel = makeNamed<QLabel>(nullptr, "mSendToPathBt");
    m_mailTo = makeNamed<QLineEdit>(nullptr, "mMailToLabel");
    m_mailButton = makeNamed<QPushButton>(nullptr, "mSendDekuveryBt");
    m_messageButton = makeNamed<HyperLinkButton>(nullptr, "mAddEmailDescription");
    m_messageArea = makeNamed<QFrame>(nullptr, "mEmailDescriptionTextScroll");
    m_message = makeNamed<QPlainTextEdit>(nullptr, "mEmailDescriptionTextView");
    auto *messageLayout = new QVBoxLayout(m_messageArea);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageLayout->addWidget(m_message);
    m_cancelButton = makeNamed<QPushButton>(nullptr, "mCancelBt");
    m_okButton = makeNamed<QPushButton>(nullptr, "mSendBt");
    // An auto-default button in a dialog reacts to the Enter key. Turning that off keeps Enter in
    // the address field from pressing one of these four, of which m_cancelButton leads to deleting
    // the link.
    for (QPushButton *button : {m_copyButton, m_mailButton, m_cancelButton, m_okButton})
        button->setAutoDefault(false);
    // A QLabel guesses by default whether its text is rich text; plain format shows values that
    // come from the service literally.
    for (QLabel *label : {m_password, m_rights, m_validity})
        label->setTextFormat(Qt::PlainText);

    // The widgets above were made without a parent. Adding them to this layout, directly or
    // through a nested row, gives them to the window, which then deletes them.
    auto *layout = new QVBoxLayout(this);
    auto *linkRow = new QHBoxLayout;
    linkRow->addWidget(m_links, 1);
    linkRow->addWidget(m_copyButton);
    layout->addLayout(linkRow);
    layout->addWidget(m_copyHint);
    auto *facts = new QGridLayout;
    facts->addWidget(m_passwordLabel, 0, 0, Qt::AlignRight);
    facts->addWidget(m_password, 0, 1);
    facts->addWidget(m_authorityLabel, 1, 0, Qt::AlignRight);
    facts->addWidget(m_rights, 1, 1);
    facts->addWidget(m_validLabel, 2, 0, Qt::AlignRight);
    facts->addWidget(m_validity, 2, 1);
    facts->addWidget(m_settingButton, 2, 2);
    facts->setColumnStretch(1, 1);
    layout->addLayout(facts);
    auto *mailRow = new QHBoxLayout;
    mailRow->addWidget(m_sendToLabel);
    mailRow->addWidget(m_mailTo, 1);
    mailRow->addWidget(m_mailButton);
    layout->addLayout(mailRow);
    layout->addWidget(m_messageButton, 0, Qt::AlignLeft);
    layout->addWidget(m_messageArea);
    layout->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_cancelButton);
    buttons->addStretch(1);
    buttons->addWidget(m_okButton);
    layout->addLayout(buttons);
    // The message area and its spacing take exactly the height the window grows by.
    m_messageArea->setFixedHeight(MessageAreaHeight - layout->spacing());
    // Hidden before the size is worked out, so the minimum height below leaves the area out. With
    // a spacing of 6 the area is 94 high, and showing it later needs 94 + 6 = 100 more.
    m_messageArea->setHidden(true);
    resize(500, std::max(260, layout->minimumSize().height()));

    connect(m_copyButton, &QPushButton::clicked, this, &DeliveryWindowController::goCopy);
    connect(m_mailButton, &QPushButton::clicked, this, &DeliveryWindowController::goSend);
    connect(m_messageButton, &QPushButton::clicked, this, &DeliveryWindowController::addEmailDescription);
    // This button deletes the link after a question; it does not merely dismiss the window. The OK
    // button is the one that closes and leaves the link in place.
    connect(m_cancelButton, &QPushButton::clicked, this, &DeliveryWindowController::goDeleteDelivery);
    connect(m_okButton, &QPushButton::clicked, this, &DeliveryWindowController::goCloseDelivery);
    connect(m_settingButton, &QPushButton::clicked, this, &DeliveryWindowController::goSettings);
}

// Besides the captions this resets the password, rights and validity values to their starting
// words and hides the message area. Run after a link was loaded, it would overwrite the facts on
// show until loadWindowWithDelivery runs again.
void DeliveryWindowController::translateLanguage()
{
    m_messageArea->setHidden(true);
    m_message->setStyleSheet(QStringLiteral("background: transparent;"));
    setWindowTitle(localized(QStringLiteral("Share Link")));
    m_links->setPlaceholderText(localized(QStringLiteral("Loading delivery")));
    m_copyHint->setText(localized(QStringLiteral("Copy and paste this link in you email or IM client.")));
    m_passwordLabel->setText(colon(QStringLiteral("Passwordp")));
    m_password->setText(localized(QStringLiteral("No")));
    m_authorityLabel->setText(colon(QStringLiteral("Authority")));
    m_rights->setText(localized(QStringLiteral("Download")));
    m_validLabel->setText(colon(QStringLiteral("Valid")));
    m_validity->setText(localized(QStringLiteral("Unlimit")));
    m_settingButton->setText(localized(QStringLiteral("lSetting")));
    m_cancelButton->setText(localized(QStringLiteral("Cancell")));
    m_okButton->setText(localized(QStringLiteral("OK")));
    m_sendToLabel->setText(localized(QStringLiteral("Send to")));
    m_mailTo->setPlaceholderText(localized(QStringLiteral("E-mail addresses with a semicolon split")));
    m_mailButton->setText(localized(QStringLiteral("Email ")));
    m_copyButton->setText(localized(QStringLiteral("Copy ")));
    // addEmailDescription reads this very text to learn whether the area is closed, so it has to
    // be set together with the hiding at the top.
    m_messageButton->setText(localized(QStringLiteral("Add email description")));
    NDUtil::setButtonColor(m_settingButton, linkBlue(), 13, 2);
    NDUtil::setButtonColor(m_messageButton, linkBlue(), 13, 0);
}

void DeliveryWindowController::setEmailSendHidden()
{
    // Only the exact lower-case text "true" hides the mail controls; any other value leaves them
    // as they are.
    if (NDUserSession::shareUserSession()->disable_delivery_send_email() != QLatin1String("true"))
        return;
    for (QWidget *control : std::initializer_list<QWidget *>{m_sendToLabel, m_mailTo, m_messageButton, m_messageArea,
                                                             m_mailButton})
        control->setHidden(true);
}

// ---- The link --------------------------------------------------------------------

void DeliveryWindowController::getShareLink()
{
    // The pointer turns null when the window is destroyed, which a captured this would not, so the
    // callback can test it before touching a member.
    const QPointer<DeliveryWindowController> self(this);
    api()->getDeliveryInfo(m_entry.path.toText(), m_entry.path_type.toText(), m_entry.from.toText(),
                           m_entry.prefix_neid, [self](const DeliveryResponse &answer) {
                               if (!self)
                                   return;
                               // Stored before the error test, so deliveryResponse() reflects a
                               // failed answer too.
                               self->m_deliveryResponse = answer;
                               if (answer.errorInfo) {
                                   // Creating now would replace the settings of a link the
                                   // failed fetch could not show.
                                   const QString message = answer.errorInfo->message;
                                   // The message was copied to a local and the alert uses nothing
                                   // of the window, so it works even if closing destroys it.
                                   self->close();
                                   NDUtil::showAlert(message.isEmpty()
                                                         ? localized(QStringLiteral("Network connection error"))
                                                         : message);
                                   return;
                               }
                               // Just the first delivery is shown, and goSettings later edits that
                               // same one. The delegate is not told, since reading a link changes
                               // nothing.
                               if (!answer.deliveries.isEmpty()) {
                                   self->loadWindowWithDelivery(answer.deliveries.first());
                                   return;
                               }
                               // No link exists yet, so one is made with the user's own rights:
                               // download and preview without upload give "rp". The order of the
                               // letters does not matter to this window, which looks for each one
                               // with contains().
                               const qint32 mode = NDPrivilege::accessModeWithValue(self->m_entry.accessMode);
                               QString letters;
                               if (NDPrivilege::canDownload(mode))
                                   letters += u'r';
                               if (NDPrivilege::canUpload(mode))
                                   letters += u'w';
                               if (NDPrivilege::canPreview(mode))
                                   letters += u'p';
                               const Entry &entry = self->m_entry;
                               self->goMakeDelivery(entry.path.toText(), entry.path_type.toText(), entry.from.toText(),
                                                    entry.prefix_neid, QString(), QStringLiteral(""), letters,
                                                    QStringLiteral(""), entry.neid);
                           });
}

// Serves both the first creation from getShareLink and the changes from doSettingDelivery. The
// answer, not the values sent, decides what the window finally shows.
void DeliveryWindowController::goMakeDelivery(const QString &path, const QString &pathType, const QString &from,
                                              const NDScalar &prefix_neid, const QString &expired,
                                              const QString &description, const QString &mode,
                                              const QString &password, const NDScalar &neid)
{
    const QPointer<DeliveryWindowController> self(this);
    // The service call takes the path type before the path, the reverse of this method's own
    // order. Both are strings, so the compiler would not notice a swap.
    api()->createDeliveryPathType(pathType, path, from, prefix_neid, expired, description, mode, password, neid,
                                  [self](const DeliveryResponse &answer) {
                                      if (!self)
                                          return;
                                      self->m_deliveryResponse = answer;
                                      if (answer.errorInfo) {
                                          // Closing also removes the values that doSettingDelivery
                                          // had already put on show before the service answered.
                                          self->close();
                                          NDUtil::showAlert(localized(QStringLiteral("Setting Link Failed")));
                                          return;
                                      }
                                      // Without a delivery in the answer there is nothing to show:
                                      // the facts stay as they are and the delegate is not told.
                                      if (answer.deliveries.isEmpty())
                                          return;
                                      self->loadWindowWithDelivery(answer.deliveries.first());
                                      self->refreshDelegate();
                                  });
}

QString DeliveryWindowController::rightsText(bool upload, bool download, bool preview)
{
    // One arg() call with three values fills all the places at once, so a percent sign in a
    // translated word is not taken for a place marker. Download and preview alone give a text that
    // starts with a blank.
    return QStringLiteral("%1 %2 %3")
        .arg(upload ? localized(QStringLiteral("Upload")) : QString(),
             download ? localized(QStringLiteral("Download")) : QString(),
             preview ? localized(QStringLiteral("Preview")) : QString());
}

void DeliveryWindowController::loadWindowWithDelivery(const Delivery &delivery)
{
    m_links->setText(delivery.url);
    // Puts the cursor at the start; otherwise a link longer than the field would show its end.
    m_links->setCursorPosition(0);
    // The window tells only whether a password exists; the password itself is shown in the
    // settings sheet.
    m_password->setText(localized(isFlagSet(delivery.hasPassword) ? QStringLiteral("Yes") : QStringLiteral("No")));
    const QString &mode = delivery.mode;
    m_rights->setText(rightsText(mode.contains(u'w'), mode.contains(u'r'), mode.contains(u'p')));
    // "-1" stands for a link without an end. Otherwise the first ten characters are taken, so
    // "2030-05-01 23:59:59" is shown as "2030-05-01"; a shorter text is shown whole.
    m_validity->setText(delivery.expiration == QLatin1String("-1") ? localized(QStringLiteral("Unlimit"))
                                                                   : delivery.expiration.left(10));
}

// ---- Copy, mail, cancel, close ------------------------------------------------------

void DeliveryWindowController::goCopy()
{
    // The field stays empty until loadWindowWithDelivery has run, so a click before the answer
    // arrives ends in the alert and leaves the clipboard alone.
    const QString link = m_links->text();
    if (link.isEmpty()) {
        NDUtil::showAlertNoReturn(localized(QStringLiteral("No data copied")), this);
        return;
    }
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(link);
    NDUtil::showAlert(localized(QStringLiteral("The link address has been copied to the clipboard")));
}

void DeliveryWindowController::goSend()
{
    // Recorded before the checks, so attempts that are then refused are recorded too.
    NDNewSeverApi::recordAction(QStringLiteral("发送"), QStringLiteral("外链"), QStringLiteral("文件／文件夹"));
    const QString typed = m_mailTo->text();
    // Removes blanks anywhere, so a blank after a semicolon does no harm; tabs and other white
    // space stay and go to the address check.
    const QString recipients = QString(typed).remove(u' ');
    // Tests the text as typed. A field holding only blanks gets past this and is refused below,
    // where its single empty part fails the address check.
    if (typed.isEmpty()) {
        NDUtil::showAlert(localized(QStringLiteral("Please imput the email address you want to share the link")));
        return;
    }
    // An empty part fails too: a trailing ";" names nobody.
    for (const QString &address : recipients.split(u';')) {
        // The first bad address ends the whole send, so the request is never made for just the
        // valid part of a list.
        if (!NDUtil::predicteEmail(address)) {
            NDUtil::showAlert(localized(QStringLiteral("Please enter valid email")));
            return;
        }
    }
    // Takes what follows the last slash: "/docs/plan.txt" gives "plan.txt", and a path without a
    // slash is used whole.
    const QString name = m_entry.path.toText().section(u'/', -1);
    const QPointer<DeliveryWindowController> self(this);
    api()->sendMailWithPathName(name, m_entry.isDir.toBool(), m_links->text(), recipients, m_message->toPlainText(),
                                [self, recipients](const HttpResponse &answer) {
                                    if (!self)
                                        return;
                                    // On failure the window stays open with the addresses and the
                                    // message untouched, so the user can try again.
                                    if (answer.errorInfo) {
                                        NDUtil::showAlert(answer.errorInfo->message);
                                        return;
                                    }
                                    NDUtil::showAlert(QStringLiteral("%1 %2").arg(
                                        localized(QStringLiteral("Email has been successfully sent to :")),
                                        recipients));
                                    self->close();
                                });
}

void DeliveryWindowController::addEmailDescription()
{
    // The button's caption is the only record of whether the area is open. The comparison needs
    // both texts in the same language, so a language change has to go through translateLanguage.
    const bool opening = m_messageButton->text() == localized(QStringLiteral("Add email description"));
    // Showing the area may already stretch the window to its new minimum;
    // hiding it lowers the minimum only once the layout has been redone.
    const int before = height();
    m_messageArea->setVisible(opening);
    // Redoes the layout at once, so the resize below is measured against the new minimum.
    layout()->activate();
    // Starts from the height saved above, so any stretching that showing the area caused is not
    // added twice: 260 becomes 360 on opening and 260 again on closing.
    resize(width(), before + (opening ? MessageAreaHeight : -MessageAreaHeight));
    m_messageButton->setText(localized(opening ? QStringLiteral("cancel email description")
                                               : QStringLiteral("Add email description")));
    NDUtil::setButtonColor(m_messageButton, linkBlue(), 13, 0);
}

void DeliveryWindowController::goDeleteDelivery()
{
    const QPointer<DeliveryWindowController> self(this);
    // The answer is awaited here, and the window may be destroyed meanwhile, so self is tested
    // before any member is used.
    const bool confirmed = askOkCancel(localized(QStringLiteral("Confirm cancel delivery?")));
    if (!self || !confirmed)
        return;
    // Path type comes before path here, unlike in getDeliveryInfo; both are strings, so a swap
    // would compile.
    api()->deleteDeliveryPathType(m_entry.path_type.toText(), m_entry.path.toText(), m_entry.from.toText(),
                                  m_entry.prefix_neid, [self](const DeliveryResponse &reply) {
                                      if (!self)
                                          return;
                                      if (reply.errorInfo) {
                                          NDUtil::showAlertNoReturn(localized(QStringLiteral("Delete Link Failed")),
                                                                    self);
                                          return;
                                      }
                                      // The delegate is told before closing, because closing may
                                      // destroy the window that holds the pointer to it.
                                      self->refreshDelegate();
                                      self->close();
                                  });
}

void DeliveryWindowController::goCloseDelivery()
{
    // Runs on every OK, even when nothing was changed.
    refreshDelegate();
    close();
}

void DeliveryWindowController::refreshDelegate()
{
    // The QPointer is null once the delegate is gone. The slot is found by name at run time, so
    // renaming it in the receiver would still compile but the call would fail with just a warning.
    if (m_delegate)
        QMetaObject::invokeMethod(m_delegate, "RefreshMetaListDelegate");
}

// ---- The settings sheet ---------------------------------------------------------------

void DeliveryWindowController::goSettings()
{
    // An earlier sheet that still exists is discarded first, so there is one current sheet at a
    // time.
    if (m_settings)
        m_settings->deleteLater();
    auto *sheet = new DeliverySettingsWindowController(this);
    // Set before the connections and the filling, because showOrHidePasswordLabel, showPassword
    // and endSheet all reach the sheet through this member.
    m_settings = sheet;
    sheet->setWindowModality(Qt::WindowModal);
    // However the sheet ends, it deletes itself later and m_settings then turns null, which the
    // slots test for.
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    connect(sheet->mButtonOK(), &QPushButton::clicked, this, &DeliveryWindowController::endSheet);
    connect(sheet->mShowPassword(), &QPushButton::clicked, this, &DeliveryWindowController::showPassword);
    connect(sheet->mPopupButtonPasswordProtected(), &QComboBox::currentIndexChanged, this,
            &DeliveryWindowController::showOrHidePasswordLabel);
    sheet->mAuthorityTextField()->setVisible(true);

    const qint32 mode = NDPrivilege::accessModeWithValue(m_entry.accessMode);
    const bool folder = m_entry.isDir.toBool();
    // Read from the text of the remote path without looking at a local file: "Report.PDF" gives
    // "pdf" and "a.tar.gz" gives "gz".
    const QString extension = QFileInfo(m_entry.path.toText()).suffix().toLower();
    for (QCheckBox *box : {sheet->mButtonUpload(), sheet->mButtonDownload(), sheet->mButtonPreview()}) {
        box->setChecked(false);
        box->setEnabled(false);
    }
    // The boxes a user may tick follow the rights held on the item; upload also needs a folder, as
    // a single file has nowhere to upload into.
    sheet->mButtonUpload()->setEnabled(NDPrivilege::canUpload(mode) && folder);
    sheet->mButtonDownload()->setEnabled(NDPrivilege::canDownload(mode));
    sheet->mButtonPreview()->setEnabled(NDPrivilege::canPreview(mode)
                                        && (extension.isEmpty() || NDUtil::isSuitPreview(extension)));

    sheet->mPopupButtonPasswordProtected()->setCurrentIndex(0);
    if (!m_deliveryResponse.deliveries.isEmpty()) {
        const Delivery &link = m_deliveryResponse.deliveries.first();
        // A right is ticked only if the link has it and the user may grant it. A link with "rw" on
        // a plain file therefore shows no upload, and pressing OK submits the link without it.
        const auto checkIf = [](QCheckBox *box, bool wanted) { box->setChecked(box->isEnabled() && wanted); };
        checkIf(sheet->mButtonUpload(), link.mode.contains(u'w'));
        checkIf(sheet->mButtonDownload(), link.mode.contains(u'r'));
        checkIf(sheet->mButtonPreview(), link.mode.contains(u'p'));
        // Filling in the existing password means that pressing OK without touching it submits the
        // same password again.
        if (isFlagSet(link.hasPassword)) {
            sheet->mPopupButtonPasswordProtected()->setCurrentIndex(1);
            sheet->mPassword()->setText(link.password);
        }
        QDateTimeEdit *picker = sheet->mExperyDatePicker();
        const QDateTime now = QDateTime::currentDateTime();
        if (link.expiration == QLatin1String("-1")) {
            sheet->mLimit()->setChecked(true);
            picker->setDateTime(now);
        } else {
            sheet->mLimit()->setChecked(false);
            const QDateTime expiry = NDUtil::convertDateUTC(NDUtil::dateFromServerDate(link.expiration));
            // An expiry that cannot be read falls back to the present moment instead of giving the
            // picker an invalid date.
            picker->setDateTime(expiry.isValid() ? expiry : now);
        }
        sheet->goSetLimitOrNot();
        // Set after the value: a date already past is then raised to now, since the picker keeps
        // its value within its range.
        picker->setMinimumDateTime(now);
        sheet->mLinksInfo()->setPlainText(link.description);
    }
    // Called directly because choosing an index that is already current emits no signal, so the
    // password controls might otherwise not match the choice.
    showOrHidePasswordLabel();
    // Comes after the picker has its final value, from which the remaining days are worked out.
    sheet->goChangeExpireLimit();
    // open(), not exec(): no nested loop runs while the sheet is up.
    sheet->open();
}

void DeliveryWindowController::showOrHidePasswordLabel()
{
    if (!m_settings)
        return;
    const bool on = m_settings->mPopupButtonPasswordProtected()->currentData().toInt() != 0;
    m_settings->mPassword()->setVisible(on);
    m_settings->mShowPassword()->setVisible(on);
    // Clearing is what turns protection off: doSettingDelivery looks only at the password text and
    // takes an empty one to mean no password.
    if (!on)
        m_settings->mPassword()->clear();
}

void DeliveryWindowController::showPassword()
{
    if (m_settings)
        m_settings->setPasswordShown(!m_settings->isPasswordShown());
}

void DeliveryWindowController::endSheet()
{
    // A refused check returns here with the sheet still open and its input intact, so the user can
    // correct it.
    if (!m_settings || !settingsAccepted())
        return;
    // Reads the sheet's controls, so it has to run before the sheet is ended.
    doSettingDelivery();
    sheetDidEnd(1);
}

// Expects m_settings to be set, which endSheet tests beforehand. It stops at the first failing
// check, so one alert is shown at a time.
bool DeliveryWindowController::settingsAccepted()
{
    DeliverySettingsWindowController *sheet = m_settings;
    if (sheet->mPopupButtonPasswordProtected()->currentIndex() == 1) {
        const QString password = sheet->mPassword()->text();
        // Trimming serves only the test for blanks: six blanks are refused, while blanks within or
        // around other characters count towards the length and are kept. Lengths 6 and 32 are both
        // allowed.
        if (password.trimmed().isEmpty() || NDUtil::predicteChinese(password) || password.size() < 6
            || password.size() > 32) {
            NDUtil::showAlert(localized(
                QStringLiteral("Password length must be greater than or equal to 6,less than or equal to 32 \nPassword not into Chinese ")));
            return false;
        }
    }
    // An unlimited link skips this check. The limit runs from the moment of OK, and a pick exactly
    // on it passes: at noon on 2030-03-01 the latest allowed is noon on 2050-03-01.
    if (!sheet->mLimit()->isChecked()
        && nd_dateByAddingYears(QDateTime::currentDateTime(), YearsOfLinkAtMost)
               < sheet->mExperyDatePicker()->dateTime()) {
        NDUtil::showAlert(localized(QStringLiteral("Link sharing is limited to 20 years")));
        return false;
    }
    if (sheet->mLinksInfo()->toPlainText().size() > LongestNote) {
        NDUtil::showAlert(localized(QStringLiteral("Note of the link: You can enter up to 300 Chinese character")));
        return false;
    }
    return true;
}

void DeliveryWindowController::doSettingDelivery()
{
    DeliverySettingsWindowController *sheet = m_settings;
    const bool upload = sheet->mButtonUpload()->isChecked();
    const bool download = sheet->mButtonDownload()->isChecked();
    const bool preview = sheet->mButtonPreview()->isChecked();
    // The rights, password and validity labels change at once, before the service has answered;
    // goMakeDelivery's callback then overwrites them from the answer or closes the window.
    m_rights->setText(rightsText(upload, download, preview));
    // Builds the letters that loadWindowWithDelivery and goSettings look for: upload and preview
    // without download give "wp".
    QString mode;
    if (upload)
        mode += u'w';
    if (download)
        mode += u'r';
    if (preview)
        mode += u'p';
    const QString password = sheet->mPassword()->text();
    m_password->setText(localized(password.isEmpty() ? QStringLiteral("No") : QStringLiteral("Yes")));
    QString expiry;
    if (sheet->mLimit()->isChecked()) {
        expiry = QStringLiteral("-1");
        m_validity->setText(localized(QStringLiteral("Unlimit")));
    } else {
        // Adding eight hours and then reading the date in UTC gives the calendar day in UTC+8,
        // whatever the user's zone. A pick of 2030-05-01 20:00 on a machine set to UTC becomes
        // 04:00 the next day and is sent as "2030-05-02"; the same pick on a UTC+8 machine stays
        // "2030-05-01". The time of day is dropped.
        expiry = sheet->mExperyDatePicker()->dateTime().addSecs(ServiceDayOffset).toUTC().toString(
            QStringLiteral("yyyy-MM-dd"));
        m_validity->setText(expiry);
    }
    // A change uses the same request as the first creation, with the full set of values, so
    // whatever the sheet holds replaces the link's settings together.
    goMakeDelivery(m_entry.path.toText(), m_entry.path_type.toText(), m_entry.from.toText(), m_entry.prefix_neid,
                   expiry, sheet->mLinksInfo()->toPlainText(), mode, password.isEmpty() ? QStringLiteral("") : password,
                   m_entry.neid);
}

void DeliveryWindowController::sheetDidEnd(int returnCode)
{
    // done() hides the sheet and emits finished, which leads to its deletion; the value 1 passed
    // by endSheet equals QDialog::Accepted.
    if (m_settings)
        m_settings->done(returnCode);
}
