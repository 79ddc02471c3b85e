/*
 * Turns watch events into lines of a table shown under a title, a status label and a save button,
 * and writes those lines out as CSV. watchEventCells builds one cell per column of
 * watchEventHeader. addEvents appends each batch, drops the oldest lines beyond MaximumLines, and
 * keeps following the newest line only if the view was already at the bottom. csv reads the cells
 * back from the table, so a saved file holds exactly the lines still shown. askFileName opens a
 * non-modal dialog, and its choice goes through save, whose result lands in the status label.
 */
#include "app/watchevents.h"

#include "engine/tablerow.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <iterator>

namespace {

// Indexed directly by event.kind, so the order of these names has to match the numeric values of
// WatchEvent's kinds.
const char *const KindNames[] = {"appeared", "gone", "changed"};

// Shows only the local time of day for milliseconds since the epoch; the date is left out of the
// "last seen" detail.
QString clock(qint64 time)
{
    return QDateTime::fromMSecsSinceEpoch(time).toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

QStringList watchEventHeader()
{
    return {QStringLiteral("Time"),         QStringLiteral("Event"),
            QStringLiteral("CPU Ser. No."), QStringLiteral("Slot"),
            QStringLiteral("MAC Address"),  QStringLiteral("IP - SB"),
            QStringLiteral("Device Name"),  QStringLiteral("Details")};
}

QStringList watchEventCells(const WatchEvent &event)
{
    // Stays empty for appeared events.
    QString details;
    if (event.kind == WatchEvent::Changed) {
        QStringList changes;
        // Two changed fields give "A: x -> y, B: p -> q", with each title from moduleFieldTitle.
        for (const FieldChange &change : event.changes)
            changes << moduleFieldTitle(change.field) + QStringLiteral(": ")
                    + shownValue(change.before) + QStringLiteral(" -> ") + shownValue(change.after);
        details = changes.join(QStringLiteral(", "));
    } else if (event.kind == WatchEvent::Gone) {
        details = QStringLiteral("last seen ") + clock(event.lastSeen);
    }
    const ModuleState &module = event.module;
    return {
        QDateTime::fromMSecsSinceEpoch(event.time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
        QLatin1String(KindNames[event.kind]),
        module.serial,
        module.slotText,
        module.field(ModuleField::Mac),
        module.field(ModuleField::Ip),
        module.field(ModuleField::Name),
        details};
}

WatchEventList::WatchEventList(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("WatchEventList"));
    auto *title = new QLabel(QStringLiteral("Watch events"), this);
    saveButton = new QPushButton(QStringLiteral("Save as CSV..."), this);
    saveButton->setObjectName(QStringLiteral("B_SaveWatchEvents"));
    status = new QLabel(this);
    status->setTextFormat(Qt::PlainText);
    // The column count comes from the header, so the header, each row's cells and the CSV stay
    // aligned.
    list = new QTableWidget(0, watchEventHeader().size(), this);
    list->setObjectName(QStringLiteral("WatchEvents"));
    list->setHorizontalHeaderLabels(watchEventHeader());
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->verticalHeader()->hide();
    list->verticalHeader()->setDefaultSectionSize(20);
    list->horizontalHeader()->setStretchLastSection(true);
    // There are seven widths for eight columns; the last column, Details, is stretched instead.
    const int widths[] = {130, 70, 90, 35, 120, 100, 120};
    for (int column = 0; column < int(std::size(widths)); ++column)
        list->setColumnWidth(column, widths[column]);

    auto *top = new QHBoxLayout;
    top->addWidget(title);
    top->addWidget(status, 1);
    top->addWidget(saveButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addLayout(top);
    layout->addWidget(list, 1);
    connect(saveButton, &QPushButton::clicked, this, &WatchEventList::askFileName);
}

void WatchEventList::addEvents(const QVector<WatchEvent> &events)
{
    if (events.isEmpty())
        return;
    // Sampled before inserting, because new rows raise the scroll bar's maximum; an empty table
    // counts as being at the end.
    const bool atEnd = list->rowCount() == 0
        || list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum();
    // With updates off, a whole batch repaints once instead of once per row.
    list->setUpdatesEnabled(false);
    for (const WatchEvent &event : events) {
        const QStringList cells = watchEventCells(event);
        const int row = list->rowCount();
        list->insertRow(row);
        for (int column = 0; column < cells.size(); ++column)
            list->setItem(row, column, new QTableWidgetItem(cells.at(column)));
    }
    // With 9,990 rows and 30 new events, 20 of the oldest rows are removed; a negative excess
    // removes none.
    const int excess = list->rowCount() - MaximumLines;
    for (int i = 0; i < excess; ++i)
        list->removeRow(0);
    list->setUpdatesEnabled(true);
    // Follows the newest unless the user scrolled back to read.
    if (atEnd)
        list->scrollToBottom();
}

QByteArray WatchEventList::csv() const
{
    QList<QStringList> rows;
    rows.reserve(list->rowCount());
    for (int row = 0; row < list->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < list->columnCount(); ++column) {
            const QTableWidgetItem *item = list->item(row, column);
            // A cell without an item becomes an empty field, so every row keeps the header's
            // width.
            cells.append(item ? item->text() : QString());
        }
        rows.append(cells);
    }
    return csvFile(watchEventHeader(), rows);
}

QString WatchEventList::save(const QString &fileName) const
{
    QFile file(fileName);
    // If the file cannot be opened, the open error is returned and nothing is written.
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QString failure;
    if (file.write(csv()) < 0)
        failure = file.errorString();
    // A full disk often shows only when the buffered bytes are flushed.
    file.close();
    // An error is only taken from the close when the write itself succeeded, so the first failure
    // is the one reported.
    if (failure.isEmpty() && file.error() != QFileDevice::NoError)
        failure = file.errorString();
    return failure;
}

void WatchEventList::askFileName()
{
    // Not modal: the watch and the window go on while the user chooses.
    auto *dialog = new QFileDialog(this, QStringLiteral("Save File"), QString(),
                                   QStringLiteral("Data Text (*.csv);;All Files (*)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    // The dialog deletes itself once closed, so repeated clicks leave no dialogs behind.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &fileName) {
        // The outcome goes to the status label, which was set to plain text so the file name and
        // error text appear literally.
        const QString failure = save(fileName);
        status->setText(failure.isEmpty() ? QStringLiteral("Saved to %1").arg(fileName)
                                          : QStringLiteral("Not saved: %1").arg(failure));
    });
    dialog->open();
}
