#pragma once

#include "UploadAdmission.h"

class QWidget;

// How every upload window tells the user what UploadAdmission decided, so a
// drop on the main window and the upload dialog refuse and confirm alike.
namespace UploadOutcome {

// Whether the measured selection may go on; when it may not (nothing but
// empty folders, too many files), the refusal is shown beside `window`.
bool acceptSelection(const UploadAdmission::SelectionSize &size, QWidget *window);

// The `done` of UploadAdmission::admit: a refusal beside `window` (while it
// is still open), otherwise that the uploads are on the transfer list.
UploadAdmission::Done showAdmission(QWidget *window);

} // namespace UploadOutcome
