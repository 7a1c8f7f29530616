#include "MessageBoxPresenter.h"

#include "AlertPresenter.h"
#include "MainThread.h"
#include "NDUtilText.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include <algorithm>

namespace {

QMessageBox::Icon iconOf(AlertRequest::Style style)
{
    switch (style) {
    case AlertRequest::Informational: return QMessageBox::Information;
    case AlertRequest::Warning: return QMessageBox::Warning;
    case AlertRequest::Critical: return QMessageBox::Critical;
    }
    return QMessageBox::Warning;
}

// The title bar's own buttons and the icon take about this much beside the title.
constexpr int TitleBarChrome = 160;
// Below this a box with a short text is so narrow that its title is cut.
constexpr int NarrowestBox = 360;

// A message box sizes itself to its text and ignores a minimum width; a
// spacer across its grid is the width it keeps.
void keepWideEnough(QMessageBox &box)
{
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid)
        return;
    const int title = box.fontMetrics().horizontalAdvance(box.windowTitle()) + TitleBarChrome;
    const int width = std::max(NarrowestBox, title);
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

// The buttons in the request's order.
QList<QAbstractButton *> fill(QMessageBox &box, const AlertRequest &request)
{
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setIcon(iconOf(request.style));
    box.setText(request.messageText);
    box.setInformativeText(request.informativeText);
    // Informative texts carry the server's words (W16): markup in them is
    // shown, never rendered.
    if (auto *informative = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QStringList titles = request.buttons;
    if (titles.isEmpty())
        titles << NDUtil::localized(QStringLiteral("OK"));
    if (titles.first().isEmpty())
        titles.first() = QStringLiteral("OK");
    QList<QAbstractButton *> buttons;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        // The first button answers Return, a later one Escape.
        buttons << box.addButton(titles.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    }
    box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    if (!request.suppressionTitle.isEmpty())
        box.setCheckBox(new QCheckBox(request.suppressionTitle, &box));
    keepWideEnough(box);
    return buttons;
}

int showOnMainThread(const AlertRequest &request)
{
    QMessageBox box;
    const QList<QAbstractButton *> buttons = fill(box, request);
    box.exec();
    if (box.checkBox())
        request.suppressionChecked = box.checkBox()->isChecked();
    return int(buttons.indexOf(box.clickedButton()));
}

} // namespace

namespace MessageBoxPresenter {

int present(const AlertRequest &request)
{
    if (!QCoreApplication::instance())
        return -1;
    int answer = -1;
    runOnMainAndWait([&] { answer = showOnMainThread(request); });
    return answer;
}

QMessageBox *makeBox(const AlertRequest &request, QWidget *parent)
{
    auto *box = new QMessageBox(parent);
    fill(*box, request);
    return box;
}

void install()
{
    AlertPresenter::shared().setPresenter(&present);
}

} // namespace MessageBoxPresenter
