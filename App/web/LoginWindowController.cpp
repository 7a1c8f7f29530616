/*
 * Runs the native sign-in form: it builds the controls, fills them from the session's stored
 * users, sends name and password to NDUserSession and turns the answer into the next window or an
 * alert. windowDidLoad must have run before any other method touches the controls, since it
 * creates them. m_logedUsers and the items of the name box are filled together in the same order,
 * which lets an index of one serve as an index of the other. A sign-in goes from goLoginAction
 * through the session's callback to loginAnswered, which opens the main window, hands over to the
 * second factor or leaves the form ready for another try. The "MustUpdate" default is written
 * along the way, so that the last outcome outlives the window.
 */
#include "LoginWindowController.h"

#include "AlertPresenter.h"
#include "ConfirmLoginWindonController.h"
#include "KRWindowControl.h"
#include "NBLog.h"
#include "NDConfig.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilInterface.h"
#include "NamedWidget.h"
#include "SettingsWindowController.h"
#include "SyncDiskController.h"
#include "UserDefaults.h"
#include "WebWindowSupport.h"
#include "WindowFocus.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString MustUpdateKey = QStringLiteral("MustUpdate");
// Compared as a whole with the session's error code, so a longer or differently cased code falls
// through to the general error alert.
const QString OutOfDateCode = QStringLiteral("login:agent is out of date");
constexpr int TextSize = 13;
constexpr int AlignLeft = 0;
constexpr int AlignRight = 1;
constexpr int AlignCentre = 2;

// Stored as text, "1" after an out-of-date answer and "0" after the other outcomes that set it,
// and synchronized right away rather than left for a later write.
void setMustUpdate(const QString &value)
{
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setValue(MustUpdateKey, value);
    defaults.synchronize();
}

void informUser(const QString &title, const QString &message)
{
    AlertRequest request;
    request.messageText = title;
    request.informativeText = message;
    request.buttons = QStringList{NDUtil::localized("OK")};
    request.style = AlertRequest::Informational;
    AlertPresenter::shared().present(request);
}

} // namespace

LoginWindowController::LoginWindowController(QWidget *parent) : KRWindowController(parent) {}

LoginWindowController::~LoginWindowController() = default;

// The order matters: the controls come first because translateLanguage and modifyTheUI dereference
// them, the texts come before the resize because minimumSizeHint depends on them, and the base
// class runs last, on a finished and sized window.
void LoginWindowController::windowDidLoad()
{
    setWindowTitle(NDUtil::localized("Nimbra Box login"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    m_loginNimbraTitle = makeNamed<QLabel>(this, QStringLiteral("mLoginNimbraTitle"));
    m_loginNimbraTitle->setAlignment(Qt::AlignCenter);
    QFont heading = m_loginNimbraTitle->font();
    heading.setPointSize(18);
    m_loginNimbraTitle->setFont(heading);

    m_username = makeNamed<QComboBox>(this, QStringLiteral("mUsername"));
    // Only an editable combo box has a line edit; translateLanguage calls lineEdit() for the
    // placeholder without checking it.
    m_username->setEditable(true);
    // Without this, pressing Enter on a typed name would add an item that m_logedUsers lacks, and
    // comboBoxWillDismiss could then pick another user's password.
    m_username->setInsertPolicy(QComboBox::NoInsert);
    m_password = makeNamed<QLineEdit>(this, QStringLiteral("mPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_remeberPassword = makeNamed<QCheckBox>(this, QStringLiteral("mRemeberPassword"));
    m_autoLogin = makeNamed<QCheckBox>(this, QStringLiteral("mAutoLogin"));
    m_loginLoginbutton = makeNamed<QPushButton>(this, QStringLiteral("mLoginLoginbutton"));
    m_loginLoginbutton->setDefault(true);
    m_loginProxybutton = makeNamed<QPushButton>(this, QStringLiteral("mLoginProxybutton"));
    m_loginProxybutton->setFlat(true);
    m_forgetPassword = makeNamed<QPushButton>(this, QStringLiteral("mForgetPassword"));
    m_forgetPassword->setFlat(true);
    m_registerAccount = makeNamed<QPushButton>(this, QStringLiteral("mRegisterAccount"));
    m_registerAccount->setFlat(true);
    m_progressIndicator = makeNamed<QProgressBar>(this, QStringLiteral("mProgressIndicator"));
    // Equal minimum and maximum of 0 make Qt show a busy bar without a percentage, as the sign-in
    // reports no progress.
    m_progressIndicator->setRange(0, 0);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setMaximumHeight(6);
    // An explicitly hidden child stays hidden when its window is shown. goLoginAction relies on
    // this, as it takes a visible bar to mean that a sign-in is running.
    m_progressIndicator->hide();

    auto *boxes = new QHBoxLayout;
    boxes->addWidget(m_remeberPassword);
    boxes->addStretch();
    boxes->addWidget(m_autoLogin);
    auto *links = new QHBoxLayout;
    links->addWidget(m_registerAccount);
    links->addStretch();
    links->addWidget(m_forgetPassword);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 28, 40, 20);
    layout->setSpacing(12);
    layout->addWidget(m_loginNimbraTitle);
    layout->addSpacing(8);
    layout->addWidget(m_username);
    layout->addWidget(m_password);
    layout->addLayout(boxes);
    layout->addWidget(m_loginLoginbutton);
    layout->addWidget(m_progressIndicator);
    layout->addWidget(m_loginProxybutton, 0, Qt::AlignLeft);
    layout->addStretch();
    layout->addLayout(links);

    translateLanguage();
    modifyTheUI();
    // The order the user tabs through, whatever the layout suggests.
    setTabOrder(m_username, m_password);
    setTabOrder(m_password, m_loginLoginbutton);

    connect(m_loginLoginbutton, &QPushButton::clicked, this, &LoginWindowController::goLoginAction);
    connect(m_password, &QLineEdit::returnPressed, this, &LoginWindowController::goLoginAction);
    // clicked, unlike toggled, fires for the user's action only, so a setChecked from code does
    // not reach the slot.
    connect(m_autoLogin, &QCheckBox::clicked, this, &LoginWindowController::goAutoLoginButtonClicked);
    connect(m_forgetPassword, &QPushButton::clicked, this, &LoginWindowController::goForgetPassword);
    connect(m_registerAccount, &QPushButton::clicked, this, &LoginWindowController::goRegisterPage);
    connect(m_loginProxybutton, &QPushButton::clicked, this, &LoginWindowController::goSetProxyPage);
    connect(m_username, &QComboBox::editTextChanged, this, &LoginWindowController::controlTextDidChange);
    // activated also fires when the user picks the entry that is already current, where the text
    // does not change and controlTextDidChange would not run.
    connect(m_username, &QComboBox::activated, this, &LoginWindowController::comboBoxWillDismiss);
    // Ends with this window, as every connection with a context does.
    whenAWindowGetsFocus(this, [this] { windowDidBecomeMain(); });

    getLogedUsers();
    // Centred at the size it shows with: never below what its texts need.
    resize(QSize(380, 420).expandedTo(minimumSizeHint()));
    KRWindowController::windowDidLoad();
}

void LoginWindowController::translateLanguage()
{
    m_loginNimbraTitle->setText(NDUtil::localized("Nimbra Box login"));
    m_remeberPassword->setText(NDUtil::localized("Remember"));
    m_autoLogin->setText(NDUtil::localized("Auto Login1"));
    m_loginLoginbutton->setText(NDUtil::localized("Login"));
    m_loginProxybutton->setText(NDUtil::localized("SProxy") + QStringLiteral(" >"));
    m_registerAccount->setText(NDUtil::localized("Register"));
    m_forgetPassword->setText(NDUtil::localized("Forgot Password"));
    m_username->lineEdit()->setPlaceholderText(NDUtil::localized("Username"));
    m_password->setPlaceholderText(NDUtil::localized("Password"));
}

// Colours and sizes only, applied once when the window loads; translateLanguage may run again
// later without disturbing them.
void LoginWindowController::modifyTheUI()
{
    QPalette palette = m_loginNimbraTitle->palette();
    palette.setColor(QPalette::WindowText, NDUtil::setRGBColor(QStringLiteral("0x2a2a2a")));
    m_loginNimbraTitle->setPalette(palette);
    const QColor grey = NDUtil::setRGBColor(QStringLiteral("0x737373"));
    // This call has to precede setStyleSheet, which replaces the widget's whole sheet; the white
    // text colour comes from that sheet, so none is passed here.
    NDUtil::setButtonColor(m_loginLoginbutton, std::nullopt, TextSize, AlignCentre);
    // The styled title's sheet, with the button's own ground.
    m_loginLoginbutton->setStyleSheet(
        QStringLiteral("QPushButton { text-align: center; background: #2d8cf0; color: white; border: none;"
                       " border-radius: 4px; padding: 8px; } QPushButton:disabled { background: #9cc7f5; }"));
    NDUtil::setButtonColor(m_remeberPassword, grey, TextSize, AlignRight);
    NDUtil::setButtonColor(m_autoLogin, grey, TextSize, AlignLeft);
    NDUtil::setButtonColor(m_loginProxybutton, grey, TextSize, AlignLeft);
}

// Fills the whole form, password included, and so overwrites what was typed; reloadUserList is the
// variant that keeps it. A session that returns no list counts as one without users: the name box
// is emptied and the rest is left alone.
void LoginWindowController::getLogedUsers()
{
    m_logedUsers = NDUserSession::shareUserSession()->getAllUser().value_or(QList<DBUserInfo>());
    {
        // Blocked because clearing and adding items changes the edit text, and
        // controlTextDidChange would answer each change by filling or clearing the password.
        const QSignalBlocker blocker(m_username);
        m_username->clear();
        for (const DBUserInfo &user : std::as_const(m_logedUsers))
            m_username->addItem(user.name);
        // An editable combo box selects the first item added to it; -1 undoes that, so that no
        // user is chosen merely by filling the list.
        m_username->setCurrentIndex(-1);
        m_username->setEditText(QString());
    }
    if (m_logedUsers.isEmpty())
        return;
    const DBUserInfo &latest = m_logedUsers.first();
    {
        // The name is set silently because password and check box follow from the same entry just
        // below.
        const QSignalBlocker blocker(m_username);
        m_username->setEditText(latest.name);
    }
    m_password->setText(latest.password);
    // A stored user with an empty password is one whose password was not kept, so the box comes up
    // unticked.
    m_remeberPassword->setChecked(!latest.password.isEmpty());
}

// Refreshes the choices behind the name box while password and check boxes keep their state. The
// text has to be read before clear() and put back after the index is reset, since both steps wipe
// it.
void LoginWindowController::reloadUserList()
{
    m_logedUsers = NDUserSession::shareUserSession()->getAllUser().value_or(QList<DBUserInfo>());
    // What the user typed stays, and nothing is filled in for it.
    const QString typed = m_username->currentText();
    // Without the blocker, putting the text back would run controlTextDidChange, and a half-typed
    // password would be lost whenever a window gets focus.
    const QSignalBlocker blocker(m_username);
    m_username->clear();
    for (const DBUserInfo &user : std::as_const(m_logedUsers))
        m_username->addItem(user.name);
    m_username->setCurrentIndex(-1);
    m_username->setEditText(typed);
}

// Runs each time the focus helper reports a window, so it must not touch anything the user may be
// in the middle of entering.
void LoginWindowController::windowDidBecomeMain()
{
    translateLanguage();
    reloadUserList();
}

// Follows the name at every keystroke and matches it exactly, case included. With "ann" and "anna"
// stored, typing "ann" fills in the first one's password, the next "a" replaces it with the second
// one's, and a further letter clears it.
void LoginWindowController::controlTextDidChange(const QString &typed)
{
    // With no stored users there is nothing to match, and a password typed before the name
    // survives edits to the name.
    if (m_logedUsers.isEmpty())
        return;
    for (const DBUserInfo &user : std::as_const(m_logedUsers)) {
        if (user.name == typed) {
            m_password->setText(user.password);
            m_remeberPassword->setChecked(!user.password.isEmpty());
            return;
        }
    }
    m_password->clear();
    m_remeberPassword->setChecked(false);
}

// Goes by position rather than by name, so of two entries with the same name the chosen one
// supplies the password. The range check covers an index that no longer fits the list.
void LoginWindowController::comboBoxWillDismiss(int index)
{
    if (index < 0 || index >= m_logedUsers.size())
        return;
    const QString password = m_logedUsers.at(index).password;
    m_password->setText(password);
    m_remeberPassword->setChecked(!password.isEmpty());
}

// Automatic login needs a stored password, so ticking it ticks "remember" too. Unticking it leaves
// "remember" as it is.
void LoginWindowController::goAutoLoginButtonClicked(bool checked)
{
    if (checked)
        m_remeberPassword->setChecked(true);
}

void LoginWindowController::goLoginAction()
{
    // A second press while the first sign-in runs would start another.
    if (m_progressIndicator->isVisible())
        return;
    if (!NDUtil::connectedToNetwork()) {
        NDUtil::showAlert(NDUtil::localized("Network connection error"));
        return;
    }
    // Trimming serves only the empty checks: a name of three blanks is refused, while one with a
    // trailing blank is sent exactly as typed.
    const QString name = m_username->currentText();
    const QString password = m_password->text();
    if (name.trimmed().isEmpty()) {
        NDUtil::showAlert(NDUtil::localized("Username cannot be empty"));
        return;
    }
    if (password.trimmed().isEmpty()) {
        NDUtil::showAlert(NDUtil::localized("Password cannot be empty"));
        return;
    }
    const bool isAutoLogin = m_autoLogin->isChecked();
    // The user can untick "remember" after ticking automatic login; the password is saved even
    // then, because automatic login depends on it.
    const bool isSavePassword = isAutoLogin || m_remeberPassword->isChecked();

    setSigningIn(true);
    // The answer comes later and the window may be gone by then; the QPointer turns null in that
    // case and the answer is dropped. isSavePassword is captured as it stood when the button was
    // pressed.
    QPointer<LoginWindowController> self(this);
    NDUserSession::shareUserSession()->loginWithUsername(name, password, isAutoLogin, isSavePassword,
                                                         [self, isSavePassword](bool signedIn) {
                                                             if (self)
                                                                 self->loginAnswered(signedIn, isSavePassword);
                                                         });
}

// The bar and the locked controls switch together, as the visible bar is also the guard in
// goLoginAction. The register and forgotten-password links stay usable throughout, since they only
// open a server page.
void LoginWindowController::setSigningIn(bool signingIn)
{
    m_progressIndicator->setVisible(signingIn);
    for (QWidget *control : std::initializer_list<QWidget *>{m_username, m_password, m_remeberPassword, m_autoLogin,
                                                             m_loginLoginbutton, m_loginProxybutton})
        control->setEnabled(!signingIn);
}

void LoginWindowController::loginAnswered(bool signedIn, bool isSavePassword)
{
    // Comes before the outcome is looked at, so every branch below leaves a form that can be used
    // again.
    setSigningIn(false);
    NDUserSession *session = NDUserSession::shareUserSession();
    if (signedIn) {
        // Keeps a password the user chose not to save from staying in the field after the window
        // closes.
        if (!isSavePassword)
            m_password->clear();
        close();
        KRWindowControl::CreateWindowByClass(QStringLiteral("WebMainWindowController"), true);
        setMustUpdate(QStringLiteral("0"));
        // As after the web sign-in: the user's sync folders start once this
        // turn of the event loop is over.
        QTimer::singleShot(0, [] { SyncDiskController::sharedSyncDiskController().loadSyncDiskQueue(); });
        return;
    }
    const QString code = session->getLoginErrorCode();
    // A second-factor account arrives here as a failed sign-in, so this code has to be caught
    // before the alerts below treat it as an error.
    if (code == QLatin1String(NDUserSession::SecondAuthCode)) {
        openSecondFactor();
        return;
    }
    if (code == OutOfDateCode) {
        informUser(NDUtil::localized("Alert"), NDUtil::localized("Your client is too old, please update!"));
        setMustUpdate(QStringLiteral("1"));
        return;
    }
    setMustUpdate(QStringLiteral("0"));
    // The server's words, looked up in case they are a key of the tables.
    const QString message = session->getLoginError();
    const QString shown = NDUtil::getLocalizedStringBy(message);
    // A null lookup result means no translation was found, and the server's own text is shown
    // instead.
    informUser(NDUtil::localized("Error"), shown.isNull() ? message : shown);
}

void LoginWindowController::openSecondFactor()
{
    // The challenge is held in a local copy, so its cookie can still be passed on after close().
    const std::optional<NDUserSession::SecondFactorStart> start = NDUserSession::shareUserSession()->secondFactorStart();
    if (!start) {
        NBLogError(QStringLiteral("a second factor was asked for without a challenge"));
        return;
    }
    setMustUpdate(QStringLiteral("0"));
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setValue(QStringLiteral("KSecond_Auth"), QVariantMap{{QStringLiteral("isSecondAuth"), start->secondAuth},
                                                                  {QStringLiteral("authType"), QString()},
                                                                  {QStringLiteral("isBinding"), start->isBinding}});
    // Written out before the next window opens, because the factor windows read this entry.
    defaults.synchronize();
    close();
    SecondFactorWindow::openForChallenge<ConfirmLoginWindonController>(start->tfaCookie);
}

// The path is appended to the configured host as it is, so it has to bring its own leading slash.
// Without a readable configuration the click does nothing.
void LoginWindowController::openServerPage(const QString &path)
{
    const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (!config)
        return;
    NDUtil::openURL(config->serverHost() + path);
}

void LoginWindowController::goForgetPassword()
{
    openServerPage(QStringLiteral("/user/find_password"));
}

void LoginWindowController::goRegisterPage()
{
    openServerPage(QStringLiteral("/user/signup"));
}

SettingsWindowController *LoginWindowController::settingWC() const
{
    return m_settings.window();
}

// Reachable before any sign-in, since a wrong proxy may be what prevents one; the mask limits the
// window to the pages that matter here and the proxy page is preselected.
void LoginWindowController::goSetProxyPage()
{
    m_settings.open(LoginSettings::Pages, SettingsWindowController::Proxy);
}

void LoginWindowController::closeEvent(QCloseEvent *event)
{
    // The user's close: the application stays in the tray with this window
    // as it is. The application itself (a sign-in, the registry) closes it.
    if (!hideOnUserClose(event))
        KRWindowController::closeEvent(event);
}
