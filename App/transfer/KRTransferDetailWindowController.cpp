/*
 * Shows one transfer task as a grid of captions and values above a table of its subtasks.
 * setTask() only stores the task; the widgets are filled by taskProperty(), which runs at the end
 * of windowDidLoad() the first time and from showWindow() after that. A caller therefore sets the
 * task first and shows the window second. Captions are created without text and get it from
 * translateLanguage(), which looks up the key kept beside each label.
 */
#include "KRTransferDetailWindowController.h"

#include "NDUserSession.h"
#include "NDUtilText.h"
#include "TransferSubTaskModel.h"
#include "TransferPaths.h"
#include "TransferControl.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

namespace {

using NDUtil::localized;

QString label(const char *key)
{
    return localized(key) + u':';
}

QLabel *valueField(QWidget *parent)
{
    auto *field = new QLabel(parent);
    field->setTextInteractionFlags(Qt::TextSelectableByMouse);
    field->setMinimumWidth(200);
    field->setWordWrap(true);
    return field;
}

} // namespace

KRTransferDetailWindowController::KRTransferDetailWindowController(QWidget *parent) : KRWindowController(parent) {}

void KRTransferDetailWindowController::setTask(const NDTaskInfo &task)
{
    // Nothing is redrawn here: a window already open keeps the previous task's values until
    // showWindow() is called.
    m_task = task.copy();
}

void KRTransferDetailWindowController::showWindow()
{
    // A window already loaded shows the task it was given last.
    const bool loaded = isWindowLoaded();
    // The loaded state has to be read before this call, because loading fills the fields itself
    // through windowDidLoad(); only a window loaded earlier needs the extra taskProperty().
    show();
    if (loaded)
        taskProperty();
    raise();
    activateWindow();
}

void KRTransferDetailWindowController::windowDidLoad()
{
    m_taskTextField = new QLabel(this);
    QFont heading = m_taskTextField->font();
    heading.setBold(true);
    m_taskTextField->setFont(heading);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    // Remembers each label with its key for translateLanguage(). The keys are kept as bare
    // pointers, which is sound for string literals only, as they live as long as the program.
    const auto caption = [this](const char *key) {
        auto *label = new QLabel(this);
        m_captions.append({label, key});
        return label;
    };
    // Adds a caption in the given column and its value in the next, so a line holds two pairs, at
    // columns 0 and 2. The value is a reference to the member pointer, which is how the new field
    // ends up in m_taskName and the others.
    const auto row = [this, grid, &caption](int line, int column, const char *key, QLabel *&value) {
        QLabel *name = caption(key);
        name->setAlignment(Qt::AlignRight | Qt::AlignTop);
        value = valueField(this);
        grid->addWidget(name, line, column);
        grid->addWidget(value, line, column + 1);
    };
    row(0, 0, "Task Name", m_taskName);
    row(0, 2, "Type", m_taskType);
    row(1, 0, "Status", m_taskTransferState);
    row(1, 2, "Rest/Total", m_subTaskCount);
    row(2, 0, "Remote Path", m_taskBoxPath);
    row(2, 2, "Retry", m_taskErrorCount);
    row(3, 0, "Local Path", m_taskFilePath);

    QLabel *subtaskList = caption("Subtask list");
    m_subTasks = new TransferSubTaskModel(this);
    m_subTaskTable = new QTableView(this);
    m_subTaskTable->setModel(m_subTasks);
    m_subTaskTable->verticalHeader()->hide();
    // A folder may list thousands of files: rows are never measured.
    m_subTaskTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_subTaskTable->verticalHeader()->setDefaultSectionSize(40);
    m_subTaskTable->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The last column grows beyond the width set for it below and takes the rest of the table.
    m_subTaskTable->horizontalHeader()->setStretchLastSection(true);
    m_subTaskTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_subTaskTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_subTaskTable->setWordWrap(false);
    m_subTaskTable->setShowGrid(false);
    static const int widths[] = {90, 80, 160, 80, 150, 150};
    for (int column = 0; column < int(std::size(widths)); ++column)
        m_subTaskTable->setColumnWidth(column, widths[column]);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addWidget(m_taskTextField);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addWidget(subtaskList);
    layout->addWidget(m_subTaskTable, 1);

    // Has to come after all captions and the subtask model exist, since it writes to each of them.
    translateLanguage();
    resize(900, 520);
    KRWindowController::windowDidLoad();
    // Last, because it writes into the labels and the model made above.
    taskProperty();
}

void KRTransferDetailWindowController::translateLanguage()
{
    setWindowTitle(localized("Transfer Detail"));
    m_taskTextField->setText(localized("Task"));
    for (const auto &[caption, key] : std::as_const(m_captions))
        caption->setText(label(key));
    m_subTasks->translate();
}

void KRTransferDetailWindowController::taskProperty()
{
    m_taskName->setText(TransferPaths::lastComponent(m_task.path()));
    const bool upload = m_task.direction() == NDTransferDirectionUpload;
    m_taskType->setText(localized(upload ? "Upload" : "Download"));
    // Indexed by the task's state number, so the order matters. States 2 and 3 both read "Pause";
    // state 5 reads "Complete".
    static const char *const states[] = {"idle", "Transferring", "Pause", "Pause",
                                         "Error", "Complete", "Sec transfer success"};
    const qint32 state = m_task.task_state();
    // Any other state leaves the text as it was.
    if (state >= 0 && state < qint32(std::size(states)))
        m_taskTransferState->setText(localized(states[state]));
    const NDUserSession *session = NDUserSession::shareUserSession();
    m_subTaskCount->setText(QString::number(session->getAllTaskCount() - session->getCompleteTaskCount()));
    m_taskBoxPath->setText(m_task.path());
    // An upload shows the file it reads from, a download the place it writes to.
    m_taskFilePath->setText(upload ? m_task.localPath() : m_task.downloadPath());
    goGetSubTasks();
}

void KRTransferDetailWindowController::goGetSubTasks()
{
    // This is a public slot and can be called before the window is loaded, when there is no model
    // yet.
    if (!m_subTasks)
        return;
    m_subTasks->setTasks(TransferControl::childrenOf(m_task));
}
