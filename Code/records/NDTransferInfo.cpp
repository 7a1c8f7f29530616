#include "NDTransferInfo.h"

#include "NDUtilFile.h"
#include "NDUtilHash.h"

#include <QFileInfo>
#include <QUuid>

QString NDTransferInfo::taskid() const
{
    if (m_direction == NDTransferDirectionSyncDownload) {
        QString key = m_downloadPath;
        const QString name = QFileInfo(m_path).fileName();
        if (!name.isEmpty()) {
            if (!key.isEmpty() && !key.endsWith(u'/'))
                key += u'/';
            key += name;
        }
        return NDUtil::createMD5(key + m_rev);
    }
    if (m_direction == NDTransferDirectionSyncUpload) {
        QString key = m_localPath;
        // The same text as the file's local identity, so that a file's row and
        // its upload task meet by one id.
        if (const auto attributes = NDUtil::fileAttributes(m_localPath)) {
            key += attributes->modificationDate.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                + QStringLiteral(" +0000") + QString::number(attributes->size);
        }
        return NDUtil::createMD5(key);
    }
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
