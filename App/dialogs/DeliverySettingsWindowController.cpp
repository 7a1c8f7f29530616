/*
 * Builds the settings form of a delivery link in code: rights, password, expiry and a note. The
 * date field holds the chosen expiry; the popup calendar starts from it and writes back only
 * accepted days, and each change recomputes the remaining days. These are counted from m_openDate,
 * taken once at construction. "Unlimit" only disables the expiry controls and leaves their date in
 * place.
 */
#include "DeliverySettingsWindowController.h"

#include "CalenderViewController.h"
#include "NDUtilText.h"
#include "NamedWidget.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

using NDUtil::localized;

// The picker's ground while "Unlimit" leaves it without effect.
const QColor DisabledPickerGrey = QColor::fromRgbF(0.8980392156862745f, 0.8980392156862745f, 0.8980392156862745f, 1.0f);

QString colon(const QString &key)
{
    return localized(key) + u':';
}

} // namespace

DeliverySettingsWindowController::DeliverySettingsWindowController(QWidget *parent)
    : QDialog(parent), m_openDate(QDateTime::currentDateTime())
{
    setObjectName(QStringLiteral("DeliverySettingsWindowController"));
    // The labels are made without a parent; the dialog takes them over when the grid joins its
    // layout below.
    m_authorityLabel = new QLabel;
    m_upload = makeNamed<QCheckBox>(nullptr, "mButtonUpload");
    m_download = makeNamed<QCheckBox>(nullptr, "mButtonDownload");
    m_preview = makeNamed<QCheckBox>(nullptr, "mButtonPreview");

    m_passwordLabel = new QLabel;
    m_passwordProtected = makeNamed<QComboBox>(nullptr, "mPopupButtonPasswordProtected");
    // The texts stay empty until translateLanguage() fills them by index, so Off has to remain
    // item 0 and On item 1.
    m_passwordProtected->addItem(QString(), 0);
    m_passwordProtected->addItem(QString(), 1);
    m_password = makeNamed<QLineEdit>(nullptr, "mPassword");
    m_password->setEchoMode(QLineEdit::Password);
    m_showPassword = makeNamed<QPushButton>(nullptr, "mShowPassword");

    m_validLabel = new QLabel;
    m_picker = makeNamed<QDateTimeEdit>(nullptr, "mExperyDatePicker");
    m_picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    m_picker->setDateTime(m_openDate);
    // The moment of opening is the lower limit, so the remaining time cannot become negative.
    m_picker->setMinimumDateTime(m_openDate);
    m_calendarButton = makeNamed<QToolButton>(nullptr, "calendarButton");
    m_calendarButton->setArrowType(Qt::DownArrow);
    m_limit = makeNamed<QCheckBox>(nullptr, "mLimit");
    m_expired = makeNamed<QLabel>(nullptr, "mExpiredTextField");

    m_descriptionLabel = new QLabel;
    m_note = makeNamed<QPlainTextEdit>(nullptr, "mLinksInfo");

    m_cancelButton = makeNamed<QPushButton>(nullptr, "mButtonCancel");
    // In a QDialog push buttons are auto-default, so Enter in a field could press one; this turns
    // it off for Cancel and OK.
    m_cancelButton->setAutoDefault(false);
    m_okButton = makeNamed<QPushButton>(nullptr, "mButtonOK");
    m_okButton->setAutoDefault(false);

    auto *grid = new QGridLayout;
    grid->addWidget(m_authorityLabel, 0, 0, Qt::AlignRight);
    auto *rights = new QHBoxLayout;
    for (QCheckBox *box : {m_upload, m_download, m_preview})
        rights->addWidget(box);
    rights->addStretch(1);
    grid->addLayout(rights, 0, 1);
    grid->addWidget(m_passwordLabel, 1, 0, Qt::AlignRight);
    auto *password = new QHBoxLayout;
    password->addWidget(m_passwordProtected);
    password->addWidget(m_password, 1);
    password->addWidget(m_showPassword);
    grid->addLayout(password, 1, 1);
    grid->addWidget(m_validLabel, 2, 0, Qt::AlignRight);
    auto *expiry = new QHBoxLayout;
    expiry->addWidget(m_picker);
    expiry->addWidget(m_calendarButton);
    expiry->addWidget(m_limit);
    expiry->addWidget(m_expired, 1);
    grid->addLayout(expiry, 2, 1);
    grid->addWidget(m_descriptionLabel, 3, 0, Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(m_note, 3, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    resize(520, 300);

    connect(m_cancelButton, &QPushButton::clicked, this, &DeliverySettingsWindowController::clickCancel);
    connect(m_limit, &QCheckBox::toggled, this, &DeliverySettingsWindowController::goSetLimitOrNot);
    connect(m_calendarButton, &QToolButton::clicked, this, &DeliverySettingsWindowController::goShowOrHideCalender);
    connect(m_picker, &QDateTimeEdit::dateTimeChanged, this, &DeliverySettingsWindowController::goChangeExpireLimit);
    translateLanguage();
    // Connecting does not report the present state of the box, so it is applied once by hand.
    goSetLimitOrNot();
}

DeliverySettingsWindowController::~DeliverySettingsWindowController()
{
    // Closes an open calendar while the dialog's own members are still valid.
    popoverClose();
}

void DeliverySettingsWindowController::translateLanguage()
{
    m_upload->setText(localized(QStringLiteral("Upload")));
    m_download->setText(localized(QStringLiteral("Download")));
    m_preview->setText(localized(QStringLiteral("Preview")));
    m_passwordProtected->setItemText(0, localized(QStringLiteral("Off")));
    m_passwordProtected->setItemText(1, localized(QStringLiteral("On")));
    // Taken from the current echo mode, so a language change keeps the caption that fits what the
    // field shows.
    m_showPassword->setText(localized(isPasswordShown() ? QStringLiteral("Hide password") : QStringLiteral("Show password")));
    m_limit->setText(localized(QStringLiteral("Unlimit")));
    m_okButton->setText(localized(QStringLiteral("OK")));
    m_cancelButton->setText(localized(QStringLiteral("Cancel")));
    m_authorityLabel->setText(colon(QStringLiteral("Authority")));
    m_passwordLabel->setText(colon(QStringLiteral("Passwordp")));
    m_validLabel->setText(colon(QStringLiteral("Valid")));
    m_descriptionLabel->setText(colon(QStringLiteral("delivery Description")));
}

bool DeliverySettingsWindowController::isPasswordShown() const
{
    // The echo mode is the only record of the state; there is no separate flag that could disagree
    // with it.
    return m_password->echoMode() == QLineEdit::Normal;
}

void DeliverySettingsWindowController::setPasswordShown(bool shown)
{
    m_password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    // In clear only Latin input, as a password can be typed anywhere.
    m_password->setInputMethodHints(shown ? Qt::ImhLatinOnly : Qt::ImhHiddenText | Qt::ImhSensitiveData);
    m_showPassword->setText(localized(shown ? QStringLiteral("Hide password") : QStringLiteral("Show password")));
}

QString DeliverySettingsWindowController::remainingDaysText(qint64 days, bool english)
{
    if (!english)
        return QStringLiteral("还剩余 %1 天").arg(days);
    // Only 1 takes the singular, so zero reads "0 days remaining". The leading space is part of
    // the key.
    return QString::number(days)
           + localized(days == 1 ? QStringLiteral(" day remaining") : QStringLiteral(" days remaining"));
}

void DeliverySettingsWindowController::goChangeExpireLimit()
{
    // Integer division drops the part of a day: 47 hours are 169200 seconds and give 1, and
    // anything under 24 hours gives 0.
    const qint64 days = m_openDate.secsTo(m_picker->dateTime()) / 86400;
    m_expired->setText(remainingDaysText(days, NDUtil::currentLanguageIsEnglish()));
}

void DeliverySettingsWindowController::goShowOrHideCalender()
{
    // The calendar always opens afresh on the picker's date.
    popoverClose();
    popOverView();
    goChangeExpireLimit();
}

void DeliverySettingsWindowController::popOverView()
{
    if (m_calendar)
        return;
    auto *calendar = new CalenderViewController(this);
    calendar->setWindowFlags(Qt::Popup);
    // Closing the popup, also by a click outside it, deletes it, which is why each opening builds
    // a new one.
    calendar->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks earlier days only. The time of day is checked in validateProposedDate().
    calendar->mExperyDatePicker()->setMinimumDate(QDate::currentDate());
    calendar->setDate(m_picker->date());
    connect(calendar->mExperyDatePicker(), &QCalendarWidget::clicked, this,
            &DeliverySettingsWindowController::validateProposedDate);
    m_calendar = calendar;
    calendar->adjustSize();
    // Places the popup's top left corner just under the date field, in screen coordinates as a
    // top-level window needs.
    calendar->move(m_picker->mapToGlobal(QPoint(0, m_picker->height())));
    calendar->show();
}

void DeliverySettingsWindowController::popoverClose()
{
    if (!m_calendar)
        return;
    // Cut before closing, so that no further click from the old calendar can change the date.
    m_calendar->mExperyDatePicker()->disconnect(this);
    m_calendar->close();
    m_calendar = nullptr;
}

void DeliverySettingsWindowController::validateProposedDate(const QDate &date)
{
    // The calendar gives only a day, so the time already in the field is kept. With 09:00 in the
    // field, clicking today at 15:00 proposes a moment already past, and the click is ignored.
    const QDateTime proposed(date, m_picker->time());
    if (proposed < QDateTime::currentDateTime())
        return;
    m_picker->setDateTime(proposed);
    // The field signals only a real change; this refreshes the text even when the day already set
    // is clicked again.
    goChangeExpireLimit();
}

void DeliverySettingsWindowController::goSetLimitOrNot()
{
    const bool unlimited = m_limit->isChecked();
    m_picker->setEnabled(!unlimited);
    m_calendarButton->setEnabled(!unlimited);
    QPalette palette = m_picker->palette();
    // A default-constructed palette supplies the application's normal ground, so the grey is
    // undone without having to remember the earlier colour.
    palette.setColor(QPalette::Base, unlimited ? DisabledPickerGrey : QPalette().color(QPalette::Base));
    m_picker->setPalette(palette);
}

void DeliverySettingsWindowController::clickCancel()
{
    // The calendar is a window of its own, so it is closed before the dialog is dismissed.
    popoverClose();
    reject();
}
