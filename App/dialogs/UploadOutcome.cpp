/*
 * Turns the results of the upload checks into alerts. acceptSelection judges a measured selection
 * at once, while showAdmission returns a callback that reports the later decision.
 */
#include "UploadOutcome.h"

#include "NDUtilAlert.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"

#include <QPointer>
#include <QWidget>

using NDUtil::localized;

namespace UploadOutcome {

bool acceptSelection(const UploadAdmission::SelectionSize &size, QWidget *window)
{
    // Checked before the file count, so a selection of nothing but empty folders gets its own
    // message.
    if (size.onlyEmptyFolders) {
        NDUtil::showAlertNoReturn(localized(QStringLiteral("Empty folders cannot be uploaded")), window);
        return false;
    }
    if (const std::optional<ErrorInfo> refusal = UploadAdmission::tooManyFiles(size)) {
        NDUtil::showAlertNoReturn(refusal->message, window);
        return false;
    }
    return true;
}

UploadAdmission::Done showAdmission(QWidget *window)
{
    // The callback can outlive the window; the guarded pointer then passes null instead of a
    // dangling address.
    const QPointer<QWidget> self(window);
    return [self](const std::optional<ErrorInfo> &refusal) {
        if (refusal) {
            NDUtil::showAlertNoReturn(refusal->message, self);
            return;
        }
        // Told once the uploads are queued, so the alert holds nothing up.
        NDUtil::showAlert(localized(QStringLiteral("Have been added to the transfer list, please see list in transmission!")));
    };
}

} // namespace UploadOutcome
