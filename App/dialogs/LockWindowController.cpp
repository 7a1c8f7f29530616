/*
 * Locks a file in two requests, one after the other. determine() fixes the lock time and asks for
 * the file's current record; if that shows no lock, golock() sends the request and lockAnswered()
 * reports the result and closes the dialog. m_sending and the disabled OK button span both
 * requests, so a second click cannot start another round. Both callbacks hold a guarded pointer,
 * since the dialog may be gone when an answer arrives.
 */
#include "LockWindowController.h"

#include "HttpResponse.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {

using NDUtil::localized;

constexpr int WindowWidth = 490;
constexpr int WindowHeight = 230;
// The band at the top that carries the window's own title.
constexpr int TitleBandHeight = 44;

// Runs parallel to durations(): position 2 is "ThirtyMin" here and "1800" there. An entry added or
// moved in one list needs the same change in the other, or the pop-up would name one time and send
// another.
const QStringList DurationKeys = {QStringLiteral("unlimited"), QStringLiteral("FifteenMin"), QStringLiteral("ThirtyMin"),
                                  QStringLiteral("SixtyMin"),  QStringLiteral("OneDay"),     QStringLiteral("OneWeek"),
                                  QStringLiteral("AMonth")};

bool isLocked(const Entry &entry)
{
    // Both an empty id and "0" mean that nobody holds the lock.
    return !entry.lock_uid.toText().isEmpty() && entry.lock_uid.toLongLong() != 0;
}

} // namespace

LockWindowController::LockWindowController(QWidget *parent) : KRWindowController(parent)
{
    setObjectName(QStringLiteral("LockWindowController"));
}

const QStringList &LockWindowController::durations()
{
    static const QStringList seconds = {QStringLiteral("-1"),    QStringLiteral("900"),    QStringLiteral("1800"),
                                        QStringLiteral("3600"),  QStringLiteral("86400"),  QStringLiteral("604800"),
                                        QStringLiteral("2592000")};
    return seconds;
}

void LockWindowController::windowDidLoad()
{
    setFixedSize(WindowWidth, WindowHeight);
    m_titleFiled = new QLabel(this);
    QFont titleFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    titleFont.setPointSize(14);
    m_titleFiled->setFont(titleFont);
    m_titleFiled->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    m_titleFiled->setTextInteractionFlags(Qt::NoTextInteraction);
    m_remindTextField = new QLabel(this);
    m_remindTextField->setWordWrap(true);
    // The text contains the file's name, which must not be read as markup.
    m_remindTextField->setTextFormat(Qt::PlainText);
    m_remindTextField->setGeometry(30, TitleBandHeight + 6, WindowWidth - 60, 48);
    m_settingButton = new QCheckBox(this);
    m_settingButton->setGeometry(30, TitleBandHeight + 62, WindowWidth - 60, 24);
    m_durationTextfield = new QLabel(this);
    m_durationTextfield->setGeometry(50, TitleBandHeight + 98, 90, 26);
    m_selectTimeButton = new QComboBox(this);
    m_selectTimeButton->setGeometry(150, TitleBandHeight + 98, 180, 26);
    // The items start empty and only fix the count; translateLanguage() sets their texts by
    // position.
    for (int i = 0; i < DurationKeys.size(); ++i)
        m_selectTimeButton->addItem(QString());
    m_determine = new QPushButton(this);
    m_determine->setDefault(true);
    m_determine->setGeometry(WindowWidth - 126, WindowHeight - 46, 96, 30);
    connect(m_settingButton, &QCheckBox::toggled, this, &LockWindowController::settingTime);
    connect(m_selectTimeButton, &QComboBox::activated, this, &LockWindowController::selectTime);
    connect(m_determine, &QPushButton::clicked, this, &LockWindowController::determine);
    // Needs all the controls above, since it writes to them without checking for null.
    translateLanguage();
    KRWindowController::windowDidLoad();
}

void LockWindowController::translateLanguage()
{
    // Puts the lock time back to no limit; the pop-up's choice takes effect only when
    // determineTime() reads it.
    m_timeString = QStringLiteral("-1");
    m_selectTimeButton->setEnabled(m_settingButton->isChecked());
    // The name is read here, during loading, so the entry must be set before the window loads. A
    // later setEntry() changes the file that is locked but not this text.
    const QString name = m_entry.path.toText().section(QLatin1Char('/'), -1);
    m_remindTextField->setText(localized(QStringLiteral("Locking the locked file")) + QChar(0x201C) + name + QChar(0x201D)
                               + localized(QStringLiteral("will prevent others from updating the contents of this file.")));
    m_settingButton->setText(localized(QStringLiteral("Set an expiration time for this lock")));
    m_determine->setText(localized(QStringLiteral("OK")));
    m_durationTextfield->setText(localized(QStringLiteral("Duration")));
    for (int i = 0; i < DurationKeys.size(); ++i)
        m_selectTimeButton->setItemText(i, localized(DurationKeys.at(i)));
    const QString title = localized(QStringLiteral("Lock File"));
    setWindowTitle(title);
    m_titleFiled->setText(title);
    // At its place in the band, widened where a language's title is longer.
    m_titleFiled->setGeometry(210, 12, std::max(70, m_titleFiled->sizeHint().width()), 20);
}

void LockWindowController::settingTime(bool on)
{
    // The pop-up's enabled state doubles as the record of whether a time limit is wanted;
    // determineTime() tests it rather than the check box.
    m_selectTimeButton->setEnabled(on);
}

void LockWindowController::selectTime()
{
}

void LockWindowController::determineTime()
{
    // With the box unchecked the pop-up's position does not matter: "ThirtyMin" may still be
    // selected and "-1" is sent.
    if (!m_selectTimeButton->isEnabled()) {
        m_timeString = QStringLiteral("-1");
        return;
    }
    // Position 0 also gives "-1", so a checked box with "unlimited" locks without limit. With no
    // current item the index is -1 and the previous time stays.
    const int position = m_selectTimeButton->currentIndex();
    if (position >= 0 && position < durations().size())
        m_timeString = durations().at(position);
}

void LockWindowController::determine()
{
    if (m_sending)
        return;
    // Read once, before the first request; changing the pop-up while the server is being asked no
    // longer affects this lock.
    determineTime();
    m_sending = true;
    m_determine->setEnabled(false);
    const QPointer<LockWindowController> self = this;
    const Entry &item = m_entry;
    NDUserSession::shareUserSession()->getNDNewServerApi()->metaDatawithPathType(
        item.path_type.toText(), item.path.toText(), false, QString(), item.from, item.prefix_neid, item.neid, false,
        true, 500, QString(), QStringLiteral("asc"), QString(), [self](const EntryResponse &answer) {
            if (!self)
                return;
            // The fresh record's lock stands, also when it carries none.
            self->m_entry.lock_uid = answer.entry.lock_uid;
            if (isLocked(self->m_entry)) {
                // The dialog becomes usable again, and another OK asks the server afresh.
                self->m_sending = false;
                self->m_determine->setEnabled(true);
                NDUtil::showAlert(localized(QStringLiteral("File is locked, can't do this, please unlock first")));
                return;
            }
            // The sending flag stays set here; lockAnswered() clears it.
            self->golock();
        });
}

void LockWindowController::golock()
{
    const QPointer<LockWindowController> self = this;
    NDUserSession::shareUserSession()->getNDNewServerApi()->lockWith(
        m_entry.path_type.toText(), m_entry.path.toText(), m_entry.neid, m_timeString,
        [self](const EntryResponse &answer) {
            if (self)
                self->lockAnswered(answer);
        });
}

void LockWindowController::lockAnswered(const EntryResponse &answer)
{
    m_sending = false;
    m_determine->setEnabled(true);
    // Any status other than 200 is a failure, shown with the server's message, or with an empty
    // text when the answer carries no error details.
    if (answer.status_code.toInt() == 200)
        NDUtil::showAlert(localized(QStringLiteral("The file has been locked")));
    else
        NDUtil::showAlert(answer.errorInfo ? answer.errorInfo->message : QString());
    // Runs after a failure as well as a success. The slot is called by name, so the delegate must
    // declare it as a slot or invokable; a delegate destroyed in the meantime reads as null and is
    // skipped.
    if (m_delegate)
        QMetaObject::invokeMethod(m_delegate, "RefreshMetaListDelegate");
    close();
}
