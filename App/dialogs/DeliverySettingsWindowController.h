#pragma once

#include "CalenderViewController.h"

#include <QDateTime>
#include <QDialog>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

// The sheet that changes a share link's rights, password, expiry and note.
// It holds the controls, the remaining-days label and the calendar pop-up;
// the share-link window fills it, points OK, the password pop-up and the
// show/hide button at itself, runs the checks and sends the change. Opened
// window-modal with open(), never with a nested loop. One field holds the
// password, masked or in clear. Main thread only.
class DeliverySettingsWindowController : public QDialog
{
    Q_OBJECT

public:
    explicit DeliverySettingsWindowController(QWidget *parent = nullptr);
    ~DeliverySettingsWindowController() override;

    // The moment the sheet was made: the base of the remaining days.
    QDateTime OpenDate() const { return m_openDate; }

    QPushButton *mButtonOK() const { return m_okButton; }
    QPushButton *mButtonCancel() const { return m_cancelButton; }
    QCheckBox *mButtonUpload() const { return m_upload; }
    QCheckBox *mButtonDownload() const { return m_download; }
    QCheckBox *mButtonPreview() const { return m_preview; }
    // Item 0 "Off" (data 0), item 1 "On" (data 1).
    QComboBox *mPopupButtonPasswordProtected() const { return m_passwordProtected; }
    QLineEdit *mPassword() const { return m_password; }
    QPushButton *mShowPassword() const { return m_showPassword; }
    QDateTimeEdit *mExperyDatePicker() const { return m_picker; }
    QLabel *mExpiredTextField() const { return m_expired; }
    QCheckBox *mLimit() const { return m_limit; }
    QPlainTextEdit *mLinksInfo() const { return m_note; }
    QLabel *mAuthorityTextField() const { return m_authorityLabel; }
    QLabel *mPassWordTextField() const { return m_passwordLabel; }
    QLabel *mValidTextField() const { return m_validLabel; }
    QLabel *mDescriptionTex() const { return m_descriptionLabel; }
    // The calendar while it is shown.
    CalenderViewController *tagPopover() const { return m_calendar; }

    void translateLanguage();
    bool isPasswordShown() const;
    // Masks the password or shows it in clear; the button's title follows.
    void setPasswordShown(bool shown);

    // The remaining whole days to the picked expiry, in the user's language.
    void goChangeExpireLimit();
    static QString remainingDaysText(qint64 days, bool english);
    void goShowOrHideCalender();
    void popOverView();
    void popoverClose();
    // A day picked in the calendar: taken with the picker's time of day when
    // that is not in the past.
    void validateProposedDate(const QDate &date);
    void goSetLimitOrNot();
    void clickCancel();

private:
    QDateTime m_openDate;
    QPointer<CalenderViewController> m_calendar;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QCheckBox *m_upload = nullptr;
    QCheckBox *m_download = nullptr;
    QCheckBox *m_preview = nullptr;
    QComboBox *m_passwordProtected = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_showPassword = nullptr;
    QDateTimeEdit *m_picker = nullptr;
    QToolButton *m_calendarButton = nullptr;
    QLabel *m_expired = nullptr;
    QCheckBox *m_limit = nullptr;
    QPlainTextEdit *m_note = nullptr;
    QLabel *m_authorityLabel = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLabel *m_validLabel = nullptr;
    QLabel *m_descriptionLabel = nullptr;
};
