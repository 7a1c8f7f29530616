/*
 * Holds the client settings as plain values, reachable through typed accessors or by property name
 * through the meta-object. NDConfig takes the second way: its table pairs an XML element with a
 * property name, and the property's declared type decides how the element's text is parsed and
 * written. Renaming a property therefore means changing that table too, and changing its type
 * changes how the file is read. The setters store what they are given without a range check.
 */
#pragma once

#include "NDBaseModelObject.h"

#include <QString>

// The client settings of the XML configuration file. Text fields hold a null
// QString when the file has no value for them; numbers are 32-bit, flags bool.
class NDConfigInfoModel : public NDBaseModelObject
{
    // Supplies the staticMetaObject that NDConfig and operator== work through, without making the
    // class a QObject, so that records can still be copied, as NDConfig does when it caches and
    // returns them.
    Q_GADGET
    ND_MODEL_OBJECT
    Q_PROPERTY(QString isAutoRun READ isAutoRun WRITE setIsAutoRun)
    Q_PROPERTY(QString autoLoginUserId READ autoLoginUserId WRITE setAutoLoginUserId)
    Q_PROPERTY(bool isShowStatus READ isShowStatus WRITE setIsShowStatus)
    Q_PROPERTY(bool autoStartTask READ autoStartTask WRITE setAutoStartTask)
    Q_PROPERTY(QString lang READ lang WRITE setLang)
    Q_PROPERTY(int proxyType READ proxyType WRITE setProxyType)
    Q_PROPERTY(int proxyProtocolType READ proxyProtocolType WRITE setProxyProtocolType)
    Q_PROPERTY(QString proxyServer READ proxyServer WRITE setProxyServer)
    Q_PROPERTY(int proxyPort READ proxyPort WRITE setProxyPort)
    Q_PROPERTY(QString proxyUser READ proxyUser WRITE setProxyUser)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword)
    Q_PROPERTY(int fileCount READ fileCount WRITE setFileCount)
    Q_PROPERTY(int threadCount READ threadCount WRITE setThreadCount)
    Q_PROPERTY(int blockSize READ blockSize WRITE setBlockSize)
    Q_PROPERTY(QString defaultServerUrl READ defaultServerUrl WRITE setDefaultServerUrl)
    Q_PROPERTY(QString enterprise_login_url READ enterprise_login_url WRITE setEnterprise_login_url)
    Q_PROPERTY(QString serverHost READ serverHost WRITE setServerHost)
    Q_PROPERTY(QString updataUrl READ updataUrl WRITE setUpdataUrl)
    Q_PROPERTY(bool isUserExperience READ isUserExperience WRITE setIsUserExperience)
    Q_PROPERTY(bool isWriteLog READ isWriteLog WRITE setIsWriteLog)
    Q_PROPERTY(bool isWriteLogAll READ isWriteLogAll WRITE setIsWriteLogAll)
    Q_PROPERTY(bool isAutoSendLog READ isAutoSendLog WRITE setIsAutoSendLog)
    Q_PROPERTY(QString syncPath READ syncPath WRITE setSyncPath)
    Q_PROPERTY(int deltaTime READ deltaTime WRITE setDeltaTime)
    Q_PROPERTY(bool exitAlarm READ exitAlarm WRITE setExitAlarm)
    Q_PROPERTY(bool notshowAutoStartTaskHint READ notshowAutoStartTaskHint WRITE setNotshowAutoStartTaskHint)
    Q_PROPERTY(bool notshowExitUnfinisedTask READ notshowExitUnfinisedTask WRITE setNotshowExitUnfinisedTask)

public:
    // The settings a new installation starts from (the template file carries
    // the same values).
    void setDefaultConfigInfo();

    // A text, not a flag. NDConfig writes it as auto_run but skips that element when reading, so
    // it is null after a load whatever the file holds.
    QString isAutoRun() const { return m_isAutoRun; }
    void setIsAutoRun(const QString &value) { m_isAutoRun = value; }
    QString autoLoginUserId() const { return m_autoLoginUserId; }
    void setAutoLoginUserId(const QString &value) { m_autoLoginUserId = value; }
    bool isShowStatus() const { return m_isShowStatus; }
    void setIsShowStatus(bool value) { m_isShowStatus = value; }
    bool autoStartTask() const { return m_autoStartTask; }
    void setAutoStartTask(bool value) { m_autoStartTask = value; }
    QString lang() const { return m_lang; }
    void setLang(const QString &value) { m_lang = value; }
    int proxyType() const { return m_proxyType; }
    void setProxyType(int value) { m_proxyType = value; }
    int proxyProtocolType() const { return m_proxyProtocolType; }
    void setProxyProtocolType(int value) { m_proxyProtocolType = value; }
    QString proxyServer() const { return m_proxyServer; }
    void setProxyServer(const QString &value) { m_proxyServer = value; }
    int proxyPort() const { return m_proxyPort; }
    void setProxyPort(int value) { m_proxyPort = value; }
    QString proxyUser() const { return m_proxyUser; }
    void setProxyUser(const QString &value) { m_proxyUser = value; }
    // When this is null, NDConfig saves it as an empty text, while other null texts are written as
    // elements without content.
    QString proxyPassword() const { return m_proxyPassword; }
    void setProxyPassword(const QString &value) { m_proxyPassword = value; }
    int fileCount() const { return m_fileCount; }
    void setFileCount(int value) { m_fileCount = value; }
    // A value from the file is only clamped to 32 bits: "8 threads" arrives as 8, "abc" as 0 and
    // "-3" as -3, so callers must expect zero and negative counts.
    int threadCount() const { return m_threadCount; }
    void setThreadCount(int value) { m_threadCount = value; }
    int blockSize() const { return m_blockSize; }
    void setBlockSize(int value) { m_blockSize = value; }
    // Comes from default.xml and has no entry in NDConfig's table, so a save does not write it.
    // setConfigUrl() stores the same address in serverHost first; a server_host element in the
    // user file, even an empty one, then replaces only serverHost.
    QString defaultServerUrl() const { return m_defaultServerUrl; }
    void setDefaultServerUrl(const QString &value) { m_defaultServerUrl = value; }
    QString enterprise_login_url() const { return m_enterprise_login_url; }
    void setEnterprise_login_url(const QString &value) { m_enterprise_login_url = value; }
    QString serverHost() const { return m_serverHost; }
    void setServerHost(const QString &value) { m_serverHost = value; }
    QString updataUrl() const { return m_updataUrl; }
    void setUpdataUrl(const QString &value) { m_updataUrl = value; }
    bool isUserExperience() const { return m_isUserExperience; }
    void setIsUserExperience(bool value) { m_isUserExperience = value; }
    bool isWriteLog() const { return m_isWriteLog; }
    void setIsWriteLog(bool value) { m_isWriteLog = value; }
    bool isWriteLogAll() const { return m_isWriteLogAll; }
    void setIsWriteLogAll(bool value) { m_isWriteLogAll = value; }
    bool isAutoSendLog() const { return m_isAutoSendLog; }
    void setIsAutoSendLog(bool value) { m_isAutoSendLog = value; }
    QString syncPath() const { return m_syncPath; }
    void setSyncPath(const QString &value) { m_syncPath = value; }
    int deltaTime() const { return m_deltaTime; }
    void setDeltaTime(int value) { m_deltaTime = value; }
    bool exitAlarm() const { return m_exitAlarm; }
    void setExitAlarm(bool value) { m_exitAlarm = value; }
    bool notshowAutoStartTaskHint() const { return m_notshowAutoStartTaskHint; }
    void setNotshowAutoStartTaskHint(bool value) { m_notshowAutoStartTaskHint = value; }
    // NDConfig looks this property up by its exact spelling, so the name must change in both
    // places or in neither.
    bool notshowExitUnfinisedTask() const { return m_notshowExitUnfinisedTask; }
    void setNotshowExitUnfinisedTask(bool value) { m_notshowExitUnfinisedTask = value; }

    // Tells a null text from an empty one. A null text that NDConfig saves as an element reads
    // back as empty, so a reloaded record can differ from the one that was saved.
    bool operator==(const NDConfigInfoModel &other) const;

private:
    // A load starts from these initial values and does not call setDefaultConfigInfo(). A setting
    // whose element is absent keeps them: without thread_count the count is 0, not 5, and a text
    // without an element stays null.
    QString m_isAutoRun;
    QString m_autoLoginUserId;
    bool m_isShowStatus = false;
    bool m_autoStartTask = false;
    QString m_lang;
    int m_proxyType = 0;
    int m_proxyProtocolType = 0;
    QString m_proxyServer;
    int m_proxyPort = 0;
    QString m_proxyUser;
    QString m_proxyPassword;
    int m_fileCount = 0;
    int m_threadCount = 0;
    int m_blockSize = 0;
    QString m_defaultServerUrl;
    QString m_enterprise_login_url;
    QString m_serverHost;
    QString m_updataUrl;
    bool m_isUserExperience = false;
    bool m_isWriteLog = false;
    bool m_isWriteLogAll = false;
    bool m_isAutoSendLog = false;
    QString m_syncPath;
    int m_deltaTime = 0;
    bool m_exitAlarm = false;
    bool m_notshowAutoStartTaskHint = false;
    bool m_notshowExitUnfinisedTask = false;
};
