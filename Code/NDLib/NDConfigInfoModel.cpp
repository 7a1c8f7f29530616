/*
 * Gives a settings record its starting values and compares two records. The comparison walks the
 * meta-object, so a property newly declared in the header takes part without any change here.
 */
#include "NDConfigInfoModel.h"

#include <QMetaProperty>

// Sets only the fields listed: proxyServer, syncPath, lang and the other texts not named here keep
// what the record held before.
void NDConfigInfoModel::setDefaultConfigInfo()
{
    m_serverHost = QStringLiteral("https://box.nimbra.example/v1");
    m_enterprise_login_url = QStringLiteral("oauth/login?id=nimbrabox-desktop&source=win");
    m_isShowStatus = false;
    m_threadCount = 5;
    m_blockSize = 128; // KiB, as the settings window and the legacy download read it
    m_proxyType = 1;
    m_proxyPort = 0;
    m_isUserExperience = true;
    m_isWriteLog = true;
    m_isWriteLogAll = false;
    m_isAutoSendLog = true;
    m_deltaTime = 300000;
    m_autoStartTask = true;
    m_exitAlarm = true;
    m_notshowAutoStartTaskHint = false;
    m_notshowExitUnfinisedTask = false;
    m_proxyProtocolType = 0;
    m_fileCount = 1;
}

bool NDConfigInfoModel::operator==(const NDConfigInfoModel &other) const
{
    // propertyOffset() is the index of this class's first own property, so inherited properties
    // stay out.
    for (int i = staticMetaObject.propertyOffset(); i < staticMetaObject.propertyCount(); ++i) {
        const QMetaProperty property = staticMetaObject.property(i);
        const QVariant mine = property.readOnGadget(this);
        const QVariant theirs = property.readOnGadget(&other);
        // A null and an empty text are different settings: "no value" versus
        // "cleared".
        if (mine != theirs || (mine.typeId() == QMetaType::QString
                               && mine.toString().isNull() != theirs.toString().isNull()))
            return false;
    }
    return true;
}
