/*
 * Shows an alert request as a QMessageBox and answers the position of the clicked button in the
 * request's list. install() hands present() to AlertPresenter; present() in turn runs the box
 * through runOnMainAndWait(), since widgets belong to the main thread.
 */
#include "MessageBoxPresenter.h"

#include "AlertPresenter.h"
#include "MainThread.h"
#include "NDUtilText.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

QMessageBox::Icon iconOf(AlertRequest::Style style)
{
    switch (style) {
    case AlertRequest::Informational: return QMessageBox::Information;
    case AlertRequest::Warning: return QMessageBox::Warning;
    case AlertRequest::Critical: return QMessageBox::Critical;
    }
    // Reached only by a value outside the three styles.
    return QMessageBox::Warning;
}

int showOnMainThread(const AlertRequest &request)
{
    QMessageBox box;
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setIcon(iconOf(request.style));
    box.setText(request.messageText);
    box.setInformativeText(request.informativeText);
    QStringList titles = request.buttons;
    // At least one title is needed, as first() is called on the titles and on the buttons below.
    if (titles.isEmpty())
        titles << NDUtil::getLocalizedStringBy(QStringLiteral("OK"));
    if (titles.first().isEmpty())
        titles.first() = QStringLiteral("OK");
    QList<QAbstractButton *> buttons;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        // The first button answers Return, a later one Escape.
        buttons << box.addButton(titles.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    }
    box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    box.exec();
    // The buttons were added in the order of the titles, so the index fits the request; it is -1
    // when no listed button was clicked.
    return int(buttons.indexOf(box.clickedButton()));
}

} // namespace

namespace MessageBoxPresenter {

int present(const AlertRequest &request)
{
    // A message box cannot exist without an application object, so the answer is -1, no button.
    if (!QCoreApplication::instance())
        return -1;
    int answer = -1;
    // Capturing by reference relies on the call returning only after the lambda has run.
    runOnMainAndWait([&] { answer = showOnMainThread(request); });
    return answer;
}

void install()
{
    AlertPresenter::shared().setPresenter(&present);
}

} // namespace MessageBoxPresenter
