/*
 * Builds the settings pages, fills them from the stored configuration at each showing by the
 * program, and writes them back on OK. Showing runs loadShowingState, which takes the snapshot
 * m_lastConfiger, loads the controls and rebuilds the tabs from the page mask. goOK checks the
 * host and calls saveSettings, which reads the configuration again, lays the controls over it and
 * compares the result with the snapshot to choose the messages. m_isFromDelegate and m_isFromLogin
 * narrow what is saved and change what follows.
 */
#include "SettingsWindowController.h"

#include "AppShell.h"
#include "ChangePasswordWindowController.h"
#include "KRProxySetting.h"
#include "KRWindowControl.h"
#include "LoginItem.h"
#include "NBLog.h"
#include "NDConfig.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"
#include "NamedWidget.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "UserDefaults.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include <array>

namespace {

const QString WebAutoLoginKey = QStringLiteral("WebAutoLogin");
// Both the number of items in the two count pop-ups and the upper limit in indexOfCount, so items
// and indexes stay in step.
constexpr int MaxCount = 10;
// loadControls finds a stored size by its item title, so a size missing from this list shows no
// choice and survives a save.
const std::array<int, 7> BlockSizesK = {64, 128, 256, 512, 1024, 2048, 4096};

using NDUtil::localized;

// The colon is added after the lookup, so the translation keys carry none.
QString withColon(const QString &key)
{
    return localized(key) + u':';
}

// "" and "0" both mean the automatic choice; "02" is "2".
QString normalisedLanguage(const QString &lang)
{
    const QString text = lang.trimmed();
    if (text.isEmpty())
        return QStringLiteral("0");
    bool ok = false;
    const int value = text.toInt(&ok);
    // Text that is not a number comes back trimmed but otherwise unchanged; loadControls then
    // selects no language for it.
    return ok ? QString::number(value) : text;
}

// Leading decimal digits with an optional sign; 0 when there are none.
int leadingInteger(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed.at(end) == u'-' || trimmed.at(end) == u'+'))
        ++end;
    // isDigit also accepts digits of other scripts, so the limit of 0x80 keeps the run to ASCII.
    while (end < trimmed.size() && trimmed.at(end).isDigit() && trimmed.at(end).unicode() < 0x80)
        ++end;
    bool ok = false;
    // "8080abc" gives 8080. A lone sign, or a number too large for int, fails the conversion and
    // gives 0.
    const int value = trimmed.left(end).toInt(&ok);
    return ok ? value : 0;
}

// An index to select, or -1 for none, so that a stored value without an item
// shows no choice and a save keeps it.
int indexOfCount(int count)
{
    // 3 gives index 2, while 0 and 11 give -1. saveSettings adds the 1 back.
    return count >= 1 && count <= MaxCount ? count - 1 : -1;
}

} // namespace

SettingsWindowController::SettingsWindowController(QWidget *parent) : KRWindowController(parent)
{
    setObjectName(QStringLiteral("SettingsWindowController"));
}

SettingsWindowController::~SettingsWindowController() = default;

// The tab view is created in windowDidLoad, so the window has to be loaded before the pointer is
// handed out.
QTabWidget *SettingsWindowController::mTabView()
{
    loadWindow();
    return m_tabView;
}

void SettingsWindowController::showWindow()
{
    // The values and pages are loaded by the showing itself (showEvent).
    KRWindowControl::front(this);
}

// ---- Building -----------------------------------------------------------------

void SettingsWindowController::windowDidLoad()
{
    m_tabView = makeNamed<QTabWidget>(this, QStringLiteral("mTabView"));
    buildGeneralPage();
    buildAccountPage();
    buildProxyPage();
    buildTransferPage();
    buildHostPage();
    // The pages live in the tab view only while their bit is in the mask;
    // the others stay children of the window, hidden.
    for (QWidget *page : {mGeneralBt, mAccount, mProxy, mTransfer, setItem})
        page->hide();

    mOkBt = makeNamed<QPushButton>(this, "mOkBt");
    mOkBt->setDefault(true);
    mOkBt->setMinimumWidth(90);
    connect(mOkBt, &QPushButton::clicked, this, &SettingsWindowController::goOK);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(mOkBt);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(m_tabView);
    layout->addLayout(buttons);

    // Needs all the widgets above, since it writes to them without null checks. It calls
    // loadWindow itself while this method is still running. The tab view has no pages yet, so tab
    // titles are set later by processTableItem.
    translateLanguage();
    resize(520, 340);
    KRWindowController::windowDidLoad();
}

void SettingsWindowController::buildGeneralPage()
{
    mGeneralBt = makeNamed<QWidget>(this, "mGeneralBt");
    mLaunchAtLogin = makeNamed<QCheckBox>(mGeneralBt, "mLaunchAtLogin");
    mUserAutoLogin = makeNamed<QCheckBox>(mGeneralBt, "mUserAutoLogin");
    mStartTransferBt = makeNamed<QCheckBox>(mGeneralBt, "mStartTransferBt");
    mShowTaskNotification = makeNamed<QCheckBox>(mGeneralBt, "mShowTaskNotification");
    mLanguageq = makeNamed<QLabel>(mGeneralBt, "mLanguageq");
    mLanguage = makeNamed<QComboBox>(mGeneralBt, "mLanguage");
    // Three blank items fix the indexes; translateLanguage fills in the texts. The index is the
    // stored language number, so the order must not change.
    mLanguage->addItems({QString(), QString(), QString()});
    mLanguage->setMinimumWidth(140);

    auto *language = new QHBoxLayout;
    language->addWidget(mLanguageq);
    language->addWidget(mLanguage);
    language->addStretch();
    auto *layout = new QVBoxLayout(mGeneralBt);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    for (QWidget *box : {mLaunchAtLogin, mUserAutoLogin, mStartTransferBt, mShowTaskNotification})
        layout->addWidget(box);
    layout->addSpacing(6);
    layout->addLayout(language);
    layout->addStretch();
}

void SettingsWindowController::buildAccountPage()
{
    mAccount = makeNamed<QWidget>(this, "mAccount");
    mLogionEmailAndPhone = makeNamed<QLabel>(mAccount, "mLogionEmailAndPhone");
    mStatus = makeNamed<QLabel>(mAccount, "mStatus");
    mSpace = makeNamed<QLabel>(mAccount, "mSpace");
    mCompany = makeNamed<QLabel>(mAccount, "mCompany");
    mUserName = makeNamed<QLabel>(mAccount, "mUserName");
    mUserType = makeNamed<QLabel>(mAccount, "mUserType");
    mSpaceUsage = makeNamed<QLabel>(mAccount, "mSpaceUsage");
    mRelatedCompany = makeNamed<QLabel>(mAccount, "mRelatedCompany");
    for (QLabel *value : {mUserName, mUserType, mSpaceUsage, mRelatedCompany}) {
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The same 211 pixels that showToolTipInTextField measures against; change both together.
        value->setMinimumWidth(211);
    }
    mModifyPassword = makeNamed<QPushButton>(mAccount, "mModifyPassword");
    mLogout = makeNamed<QPushButton>(mAccount, "mLogout");
    connect(mModifyPassword, &QPushButton::clicked, this, &SettingsWindowController::goChangeUserPassword);
    connect(mLogout, &QPushButton::clicked, this, &SettingsWindowController::goLogout);

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setVerticalSpacing(10);
    form->addRow(mLogionEmailAndPhone, mUserName);
    form->addRow(mCompany, mRelatedCompany);
    form->addRow(mStatus, mUserType);
    form->addRow(mSpace, mSpaceUsage);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(mModifyPassword);
    buttons->addWidget(mLogout);
    auto *layout = new QVBoxLayout(mAccount);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addLayout(form);
    layout->addStretch();
    layout->addLayout(buttons);
}

void SettingsWindowController::buildProxyPage()
{
    mProxy = makeNamed<QWidget>(this, "mProxy");
    mProxySet = makeNamed<QLabel>(mProxy, "mProxySet");
    mProxyOneButton = makeNamed<QRadioButton>(mProxy, "mProxyOneButton");
    mProxyTwoButton = makeNamed<QRadioButton>(mProxy, "mProxyTwoButton");
    mProxyThreeButton = makeNamed<QRadioButton>(mProxy, "mProxyThreeButton");
    mProxySettings = makeNamed<QButtonGroup>(mProxy, QStringLiteral("mProxySettings"));
    // The ids are the stored proxy type: loadControls looks a button up by it and saveSettings
    // writes checkedId back.
    mProxySettings->addButton(mProxyOneButton, 0);
    mProxySettings->addButton(mProxyTwoButton, 1);
    mProxySettings->addButton(mProxyThreeButton, 2);
    // idClicked comes from clicks and not from setChecked, which is why loadControls calls
    // goSetProxySettings itself.
    connect(mProxySettings, &QButtonGroup::idClicked, this, &SettingsWindowController::goSetProxySettings);

    mProxyType = makeNamed<QLabel>(mProxy, "mProxyType");
    mPAdress = makeNamed<QLabel>(mProxy, "mPAdress");
    mPPort = makeNamed<QLabel>(mProxy, "mPPort");
    mPUserName = makeNamed<QLabel>(mProxy, "mPUserName");
    mPassword = makeNamed<QLabel>(mProxy, "mPassword");
    mProxySettingPopUpButton = makeNamed<QComboBox>(mProxy, "mProxySettingPopUpButton");
    // Index 0 is stored as protocol type 0 and index 1 as 1, so the order of these two is part of
    // the saved format.
    mProxySettingPopUpButton->addItems({QStringLiteral("HTTP"), QStringLiteral("SOCKS5")});
    mProxyServerAddress = makeNamed<QLineEdit>(mProxy, "mProxyServerAddress");
    mProxyPort = makeNamed<QLineEdit>(mProxy, "mProxyPort");
    mProxyPort->setMaximumWidth(90);
    mProxyUsername = makeNamed<QLineEdit>(mProxy, "mProxyUsername");
    mProxyPassword = makeNamed<QLineEdit>(mProxy, "mProxyPassword");
    mProxyPassword->setEchoMode(QLineEdit::Password);

    auto *mode = new QHBoxLayout;
    mode->setSpacing(16);
    mode->addWidget(mProxySet);
    mode->addWidget(mProxyOneButton);
    mode->addWidget(mProxyTwoButton);
    mode->addWidget(mProxyThreeButton);
    mode->addStretch();
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(mProxyType, mProxySettingPopUpButton);
    form->addRow(mPAdress, mProxyServerAddress);
    form->addRow(mPPort, mProxyPort);
    form->addRow(mPUserName, mProxyUsername);
    form->addRow(mPassword, mProxyPassword);
    auto *layout = new QVBoxLayout(mProxy);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    layout->addLayout(mode);
    layout->addLayout(form);
    layout->addStretch();
}

void SettingsWindowController::buildTransferPage()
{
    mTransfer = makeNamed<QWidget>(this, "mTransfer");
    mTransferNumberTextField = makeNamed<QLabel>(mTransfer, "mTransferNumberTextField");
    mThreadNumberTextField = makeNamed<QLabel>(mTransfer, "mThreadNumberTextField");
    mTransferSizeTextField = makeNamed<QLabel>(mTransfer, "mTransferSizeTextField");
    mTransferNumberPopup = makeNamed<QComboBox>(mTransfer, "mTransferNumberPopup");
    mThreadNumberPopup = makeNamed<QComboBox>(mTransfer, "mThreadNumberPopup");
    mTransferSize = makeNamed<QComboBox>(mTransfer, "mTransferSize");
    // Item index = count - 1; block-size titles are a number and "k".
    for (int count = 1; count <= MaxCount; ++count) {
        mTransferNumberPopup->addItem(QString::number(count));
        mThreadNumberPopup->addItem(QString::number(count));
    }
    for (const int size : BlockSizesK)
        mTransferSize->addItem(QStringLiteral("%1k").arg(size));
    for (QComboBox *popup : {mTransferNumberPopup, mThreadNumberPopup, mTransferSize})
        popup->setMinimumWidth(110);

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setVerticalSpacing(12);
    form->addRow(mTransferNumberTextField, mTransferNumberPopup);
    form->addRow(mThreadNumberTextField, mThreadNumberPopup);
    form->addRow(mTransferSizeTextField, mTransferSize);
    auto *layout = new QVBoxLayout(mTransfer);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addLayout(form);
    layout->addStretch();
}

void SettingsWindowController::buildHostPage()
{
    setItem = makeNamed<QWidget>(this, "setItem");
    titleTextField = makeNamed<QLabel>(setItem, "titleTextField");
    hostTextField = makeNamed<QLineEdit>(setItem, "hostTextField");
    defaultBtn = makeNamed<QPushButton>(setItem, "defaultBtn");
    connect(defaultBtn, &QPushButton::clicked, this, &SettingsWindowController::setDefaultHost);

    auto *row = new QHBoxLayout;
    row->addWidget(hostTextField, 1);
    row->addWidget(defaultBtn);
    auto *layout = new QVBoxLayout(setItem);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(titleTextField);
    layout->addLayout(row);
    layout->addStretch();
}

QList<QWidget *> SettingsWindowController::proxyDetailControls() const
{
    // Captions and fields that goSetProxySettings shows, hides and enables together. A new proxy
    // row has to be listed here, or it stays visible without a proxy. The mode buttons are left
    // out so that the user can always switch back.
    return {mProxyType, mPAdress, mPPort, mPUserName, mPassword, mProxySettingPopUpButton, mProxyServerAddress,
            mProxyPort, mProxyUsername, mProxyPassword};
}

// ---- Showing and loading --------------------------------------------------------

void SettingsWindowController::showEvent(QShowEvent *event)
{
    // Every opener's showing loads, also one that only shows the window; a
    // window coming back from the desktop (spontaneous) keeps what was typed.
    if (!event->spontaneous())
        loadShowingState();
    KRWindowController::showEvent(event);
}

void SettingsWindowController::loadShowingState()
{
    // Has to come first: it loads the window and sets m_lastConfiger, which the automatic sign-in
    // check below reads.
    updateWindowText();
    NDUserSession *session = NDUserSession::shareUserSession();
    mModifyPassword->setEnabled(!session->isDomain());
    if (UserDefaults::standard().boolValue(WebAutoLoginKey)) {
        mUserAutoLogin->setChecked(true);
        // A choice that is already on stays editable without looking up the user, so it can be
        // turned off.
        mUserAutoLogin->setEnabled(true);
    } else {
        // Signing in by itself needs a remembered password.
        const QString userId = m_lastConfiger ? m_lastConfiger->autoLoginUserId() : QString();
        // No snapshot or no stored user id skips the lookup and leaves the box off and disabled.
        const std::optional<DBUserInfo> user =
            userId.isEmpty() ? std::nullopt : getUserWithUserName(userId);
        mUserAutoLogin->setChecked(false);
        mUserAutoLogin->setEnabled(user && !NDUtil::IsEmpty(user->password));
    }
    // Comes after the controls are filled, and picks the page to open on.
    processTableItem();
}

// Runs at each showing and again from saveSettings after a language change, so it replaces the
// snapshot and reloads the controls as well as the texts.
void SettingsWindowController::updateWindowText()
{
    loadWindow();
    // Stays empty when the configuration cannot be read, and saveSettings then refuses to write.
    m_lastConfiger = NDConfig::getInfoFromXMLConfig();
    translateLanguage();
    if (const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig())
        loadControls(*config);
    else
        NBLogError(QStringLiteral("settings window: the configuration could not be read"));
    getAccountInfo();
}

void SettingsWindowController::loadControls(const NDConfigInfoModel &config)
{
    // Read from the login item itself, not from the configuration, as saveSettings also writes it
    // there.
    mLaunchAtLogin->setChecked(autoRun());
    mStartTransferBt->setChecked(config.autoStartTask());
    mUserAutoLogin->setChecked(UserDefaults::standard().boolValue(WebAutoLoginKey));
    mShowTaskNotification->setChecked(config.isShowStatus());
    bool numeric = false;
    const int language = normalisedLanguage(config.lang()).toInt(&numeric);
    // "" becomes "0" and selects item 0, and "02" selects item 2. "7" or a word selects nothing,
    // and saveSettings then keeps the stored language.
    mLanguage->setCurrentIndex(numeric && language >= 0 && language < mLanguage->count() ? language : -1);

    // An exclusive group cannot show "none"; a stored type without a cell shows none.
    mProxySettings->setExclusive(false);
    // button() returns null for an unknown id, which equals no cell. A stored type of 7 therefore
    // unchecks all three, and checkedId is -1 until the user clicks one.
    for (QAbstractButton *cell : mProxySettings->buttons())
        cell->setChecked(cell == mProxySettings->button(config.proxyType()));
    // Turned on again so that a click on one cell unchecks the others; an empty selection survives
    // this.
    mProxySettings->setExclusive(true);
    mProxySettingPopUpButton->setCurrentIndex(config.proxyProtocolType() != 0 ? 1 : 0);
    mProxyServerAddress->setText(config.proxyServer());
    mProxyPort->setText(QString::number(config.proxyPort()));
    mProxyUsername->setText(config.proxyUser());
    mProxyPassword->setText(config.proxyPassword());
    // Needs the cells set above, because it reads the checked one to show or hide the detail
    // fields.
    goSetProxySettings();

    mTransferNumberPopup->setCurrentIndex(indexOfCount(config.fileCount()));
    mThreadNumberPopup->setCurrentIndex(indexOfCount(config.threadCount()));
    // 256 finds the item "256k". 300 finds none, so findText gives -1 and the pop-up shows no
    // choice.
    mTransferSize->setCurrentIndex(mTransferSize->findText(QStringLiteral("%1k").arg(config.blockSize())));

    const QString host = config.serverHost();
    // A stored host of exactly one character is shown as the default server address. An empty one
    // stays empty, and goOK then asks for an address.
    hostTextField->setText(host.size() == 1 ? config.defaultServerUrl() : host);
}

void SettingsWindowController::translateLanguage()
{
    // Lets a caller translate a window that has not been shown yet.
    loadWindow();
    setWindowTitle(localized(QStringLiteral("Setting")));
    titleTextField->setText(localized(QStringLiteral("SetHost")));
    defaultBtn->setText(localized(QStringLiteral("default")));
    hostTextField->setPlaceholderText(localized(QStringLiteral("Please ask the administrator")));

    mLaunchAtLogin->setText(localized(QStringLiteral("Auto Start")));
    mUserAutoLogin->setText(localized(QStringLiteral("Auto Login")));
    mStartTransferBt->setText(
        localized(QStringLiteral("Auto restart the unfinished tasks after launching Nimbra Box")));
    mLanguageq->setText(localized(QStringLiteral("Language")));
    // In the order of the stored language numbers 0, 1 and 2, matching the three items made in
    // buildGeneralPage.
    const QStringList languages{QStringLiteral("Autox"), QStringLiteral("Chinese"), QStringLiteral("English")};
    for (int index = 0; index < languages.size(); ++index)
        mLanguage->setItemText(index, localized(languages.at(index)));

    mLogionEmailAndPhone->setText(withColon(QStringLiteral("Email/setting")));
    mStatus->setText(withColon(QStringLiteral("aStatus")));
    mSpace->setText(withColon(QStringLiteral("mobile number")));
    mCompany->setText(withColon(QStringLiteral("Company")));
    mLogout->setText(localized(QStringLiteral("Logout")));
    mModifyPassword->setText(localized(QStringLiteral("Modify Password")));

    mProxySet->setText(withColon(QStringLiteral("Proxy Setting")));
    mProxyOneButton->setText(localized(QStringLiteral("No Proxy")));
    mProxyTwoButton->setText(localized(QStringLiteral("Auto")));
    mProxyThreeButton->setText(localized(QStringLiteral("Manual")));
    mProxyType->setText(withColon(QStringLiteral("Proxy Type")));
    mPAdress->setText(withColon(QStringLiteral("IP")));
    mPPort->setText(withColon(QStringLiteral("Port")));
    mPUserName->setText(withColon(QStringLiteral("Username")));
    mPassword->setText(withColon(QStringLiteral("Password")));

    mTransferNumberTextField->setText(localized(QStringLiteral("transfer file number:")));
    mThreadNumberTextField->setText(localized(QStringLiteral("thread number:")));
    mTransferSizeTextField->setText(localized(QStringLiteral("transmission block size:")));

    mShowTaskNotification->setText(localized(QStringLiteral("Show the complete or failure message")));
    mOkBt->setText(localized(QStringLiteral("OK")));

    // Only pages now in the tab view are visited. Their keys were stored as a property by
    // processTableItem, so titles change language without rebuilding the tabs.
    for (int index = 0; index < m_tabView->count(); ++index)
        m_tabView->setTabText(index, localized(m_tabView->widget(index)->property("labelKey").toString()));
}

void SettingsWindowController::processTableItem()
{
    loadWindow();
    struct PageOfBit
    {
        qint64 bit;
        QWidget *page;
        const char *labelKey;
    };
    const std::array<PageOfBit, 5> pages{{{General, mGeneralBt, "General "},
                                          {Account, mAccount, "Account"},
                                          {Proxy, mProxy, "Proxy"},
                                          {Transfer, mTransfer, "transfer"},
                                          {Host, setItem, "host"}}};
    // Zero or a negative value means all five pages. A mask of General | Proxy gives two tabs, in
    // the order of the table above.
    const qint64 mask = m_tableItems > 0 ? m_tableItems : (General | Account | Proxy | Transfer | Host);
    // Noted before clear() empties the tab view. clear() does not delete the pages, so the pointer
    // stays valid for the lookup at the end.
    QWidget *const previous = m_tabView->currentWidget();

    // Built afresh from this showing's mask: a page left out by an earlier
    // opening comes back.
    m_tabView->clear();
    for (const PageOfBit &entry : pages) {
        if (!(mask & entry.bit))
            continue;
        // Kept on the page for translateLanguage, which has no access to this table.
        entry.page->setProperty("labelKey", QString::fromLatin1(entry.labelKey));
        m_tabView->addTab(entry.page, localized(QString::fromLatin1(entry.labelKey)));
    }
    // Possible when the mask is positive but holds none of the five bits.
    if (m_tabView->count() == 0)
        return;

    // Zero asks for the first page shown, whichever that is.
    if (m_defaultSelectItem == 0) {
        m_tabView->setCurrentIndex(0);
        return;
    }
    for (const PageOfBit &entry : pages) {
        // The selection must equal one single page bit and that page must be in the mask; two bits
        // combined match no entry.
        if (entry.bit == m_defaultSelectItem && (mask & entry.bit)) {
            m_tabView->setCurrentWidget(entry.page);
            return;
        }
    }
    // Any other selection leaves the page that was showing, where it still is.
    const int kept = previous ? m_tabView->indexOf(previous) : -1;
    // An earlier page that this mask leaves out falls back to the first tab.
    m_tabView->setCurrentIndex(kept >= 0 ? kept : 0);
}

void SettingsWindowController::showToolTipInTextField(QLabel *field)
{
    if (!field)
        return;
    const QString text = field->text();
    constexpr int FieldWidth = 211;
    // An empty string removes the tooltip of an earlier, longer text once the new one fits.
    field->setToolTip(field->fontMetrics().horizontalAdvance(text) > FieldWidth ? text : QString());
}

std::optional<DBUserInfo> SettingsWindowController::getUserWithUserName(const QString &name)
{
    return NDUserSession::shareUserSession()->getUserWithUserName(name);
}

// ---- Proxy and host -------------------------------------------------------------

void SettingsWindowController::goSetProxySettings()
{
    loadWindow();
    // The id is -1 while no cell is checked, as after loading an unknown type. The proxy switch
    // and the fields then stay as they were.
    const int column = mProxySettings->checkedId();
    if (column < 0 || column > 2)
        return;
    // Runs on loading and on each click, so the switch is set before OK is pressed and does not
    // wait for the configuration to be saved.
    KRProxySetting::setProxyIsOn(column != 0);
    for (QWidget *control : proxyDetailControls()) {
        // Column 0 hides the details, 1 shows them greyed out, and 2 shows them ready for editing.
        control->setVisible(column != 0);
        control->setEnabled(column == 2);
    }
}

void SettingsWindowController::setDefaultHost()
{
    // Only fills the field; the host is stored by OK. If the configuration cannot be read, the
    // text stays as it is.
    if (const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig())
        hostTextField->setText(config->defaultServerUrl());
}

// ---- Saving ---------------------------------------------------------------------

void SettingsWindowController::goOK()
{
    loadWindow();
    // Applies whichever pages are shown, because each path through saveSettings writes the host.
    if (hostTextField->text().isEmpty()) {
        NDUtil::showAlertNoReturn(localized(QStringLiteral("Please enter the url")), this);
        return;
    }
    // False means that the save failed or that this window was destroyed while saving, so no
    // member may be touched after it.
    if (!saveSettings())
        return;

    if (m_isFromDelegate) {
        if (AppShell *shell = AppShell::shared())
            shell->showLoginWindow();
        close();
        // The shell is asked for again because close() has run handlers in between. Nothing of
        // this object is used after forgetSettingsWindow.
        if (AppShell *shell = AppShell::shared())
            shell->forgetSettingsWindow();
        return;
    }
    close();
}

bool SettingsWindowController::saveSettings()
{
    // Read again rather than taken from the snapshot, so values this window does not show, and
    // changes stored since the showing, are carried through the save.
    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    // Without the values of this showing the controls hold nothing worth saving.
    if (!config || !m_lastConfiger) {
        reportSaveFailure();
        return false;
    }

    // At first start only the host is written; the other controls are ignored and no follow-up
    // step runs.
    if (m_isFromDelegate) {
        config->setServerHost(hostTextField->text());
        if (!NDConfig::saveConfigInfo(*config)) {
            reportSaveFailure();
            return false;
        }
        return true;
    }

    // A pop-up or cell without a valid choice keeps the stored value.
    if (!m_isFromLogin) {
        if (mLanguage->currentIndex() >= 0)
            config->setLang(QString::number(mLanguage->currentIndex()));
        config->setIsShowStatus(mShowTaskNotification->isChecked());
        config->setAutoStartTask(mStartTransferBt->isChecked());
    }
    const int proxyType = mProxySettings->checkedId();
    if (proxyType >= 0)
        config->setProxyType(proxyType);
    // With type 0 the stored server details are left alone, so they are there again when a proxy
    // is next chosen.
    if (proxyType == 1 || proxyType == 2) {
        config->setProxyProtocolType(mProxySettingPopUpButton->currentIndex() > 0 ? 1 : 0);
        config->setProxyServer(mProxyServerAddress->text());
        // "8080 " is stored as 8080, and text without leading digits as 0.
        config->setProxyPort(leadingInteger(mProxyPort->text()));
        config->setProxyUser(mProxyUsername->text());
        config->setProxyPassword(mProxyPassword->text());
    }
    if (mTransferNumberPopup->currentIndex() >= 0)
        config->setFileCount(mTransferNumberPopup->currentIndex() + 1);
    if (mThreadNumberPopup->currentIndex() >= 0)
        config->setThreadCount(mThreadNumberPopup->currentIndex() + 1);
    // chopped(1) drops the "k", so "256k" is stored as 256.
    if (mTransferSize->currentIndex() >= 0)
        config->setBlockSize(leadingInteger(mTransferSize->currentText().chopped(1)));
    config->setServerHost(hostTextField->text());

    // Up to here only the local copy has changed, so a failure leaves the stored configuration and
    // the login item untouched.
    if (!NDConfig::saveConfigInfo(*config)) {
        reportSaveFailure();
        return false;
    }

    // Notification handlers and alerts run foreign code or an event loop that may destroy this
    // window. The pointer then turns null, and each check below returns before a member is used.
    const QPointer<SettingsWindowController> self(this);
    // From the login window the save ends here: the login item and the automatic sign-in flag are
    // not changed and no message is shown.
    if (m_isFromLogin) {
        NotificationCenter::defaultCenter().post(Notice::refreshLoginWebView());
        return true;
    }

    // Applied once the configuration is safe, so that a failed save changes nothing.
    if (mLaunchAtLogin->isChecked())
        addAppAsLoginItem();
    else
        deleteAppFromLoginItem();
    // This choice lives in the user defaults and not in the configuration; loadShowingState reads
    // it from the same key.
    UserDefaults::standard().setValue(WebAutoLoginKey, mUserAutoLogin->isChecked());

    // A copy, because updateWindowText below replaces m_lastConfiger with the values just saved,
    // while the transfer comparison after it still needs the old ones.
    const NDConfigInfoModel previous = *m_lastConfiger;
    // Compared in normalised form, so going from "" to "0" or from "02" to "2" is not reported as
    // a change.
    if (normalisedLanguage(config->lang()) != normalisedLanguage(previous.lang())) {
        NotificationCenter::defaultCenter().post(Notice::changeLanguage());
        if (!self)
            return false;
        // Retranslates this window after the notice and before the message, and reloads the
        // controls from the saved configuration.
        updateWindowText();
        NDUtil::showAlert(localized(QStringLiteral("language changed")));
        if (!self)
            return false;
    }
    // Independent of the language check, so one save can show both messages.
    if (config->fileCount() != previous.fileCount() || config->threadCount() != previous.threadCount()
        || config->blockSize() != previous.blockSize()) {
        NDUtil::showAlert(localized(QStringLiteral("take effect after restart")));
        if (!self)
            return false;
    }
    return true;
}

void SettingsWindowController::reportSaveFailure()
{
    // Also reached when the configuration could not be read before saving, so the path in the log
    // helps in both cases.
    NBLogError(QStringLiteral("settings window: the configuration could not be saved to %1")
                   .arg(NDConfig::configFilePath()));
    NDUtil::showAlertNoReturn(localized(QStringLiteral("The settings could not be saved")), this);
}

// ---- Login item -----------------------------------------------------------------

void SettingsWindowController::addAppAsLoginItem()
{
    // A failure is only logged: the configuration is already stored, and the save still counts as
    // done.
    if (!LoginItem::add(QCoreApplication::applicationFilePath()))
        NBLogError(QStringLiteral("could not write the autostart entry %1").arg(LoginItem::entryPath()));
}

void SettingsWindowController::deleteAppFromLoginItem()
{
    // Called at each full save with the box unchecked, whether or not it was checked before.
    if (!LoginItem::remove(QCoreApplication::applicationFilePath()))
        NBLogError(QStringLiteral("could not remove the autostart entry %1").arg(LoginItem::entryPath()));
}

bool SettingsWindowController::autoRun()
{
    // Uses the same path as adding and removing, so all three ask about the same program.
    return LoginItem::isLoginItem(QCoreApplication::applicationFilePath());
}

// ---- Closing --------------------------------------------------------------------

void SettingsWindowController::closeEvent(QCloseEvent *event)
{
    // The first-start window is left by saving a host; the user closing it
    // only puts it away. Closes from the program (the save, quitting) go on.
    if (m_isFromDelegate && hideOnUserClose(event))
        return;
    // An open password sheet is dismissed as cancelled before its window closes.
    if (m_changePasswordSheet)
        m_changePasswordSheet->reject();
    // Goes back to the first tab, so a later showing whose selection matches no page starts from
    // there. The tab view is null if the window closes before being loaded.
    if (m_tabView && m_tabView->count() > 0)
        m_tabView->setCurrentIndex(0);
    KRWindowController::closeEvent(event);
}
