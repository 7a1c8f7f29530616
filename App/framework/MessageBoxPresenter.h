#pragma once

struct AlertRequest;
class QMessageBox;
class QWidget;

// The application's alerts: a modal message box on the main thread. Tests
// keep their recording presenters; only main() installs this one.
namespace MessageBoxPresenter {

// Shows the alert and answers the index of the clicked button, -1 when the
// box ended without a click (its loop was ended from elsewhere, as by quitting).
int present(const AlertRequest &request);
// The box present() would show, made and not shown, for pictures of it.
QMessageBox *makeBox(const AlertRequest &request, QWidget *parent = nullptr);
void install();

} // namespace MessageBoxPresenter
