#include "app/mainwindow.h"
#include "engine/tablerow.h"
#include "protocol/nx4data.h"
#include "ui_mainwindow.h"

#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTableWidgetItem>
#include <QUrl>

namespace {

constexpr int NumberColumn = 0;
constexpr int IpSbColumn = 4;

} // namespace

void MainWindow::on_B_About_2_clicked()
{
    const QString fileName = QFileDialog::getSaveFileName(this, tr("Save File"), QString(),
                                                          tr("Data Text (*.csv);;All Files (*)"));
    if (fileName.isEmpty())
        return;

    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        QMessageBox::information(this, QStringLiteral("Unable to open file"), file.errorString());
        return;
    }

    const QTableWidget *table = ui->Table;
    QStringList header;
    for (int column = 0; column < table->columnCount(); ++column) {
        const QTableWidgetItem *item = table->horizontalHeaderItem(column);
        header.append(item ? item->text() : QString());
    }
    // A failed write is reported with its own error text: closing the file
    // afterwards may clear it.
    QString failure;
    if (file.write(csvLine(header)) < 0)
        failure = file.errorString();
    for (int row = 0; row < table->rowCount() && failure.isEmpty(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column) {
            const QTableWidgetItem *item = table->item(row, column);
            cells.append(item ? item->text() : QString());
        }
        if (file.write(csvLine(cells)) < 0)
            failure = file.errorString();
    }
    // A full disk often shows only when the buffered lines are flushed.
    file.close();
    if (failure.isEmpty() && file.error() != QFileDevice::NoError)
        failure = file.errorString();
    if (!failure.isEmpty())
        QMessageBox::information(this, QStringLiteral("Unable to open file"), failure);
}

void MainWindow::setupContextMenu()
{
    contextMenu.setStyleSheet(
        QStringLiteral("QMenu{background-color: white;border: 1px inset gray;}"
                       "QMenu::item {padding: 6px 10px 6px 10px; border: 1px solid transparent;}"
                       "QMenu::item:selected {border: 1px darkblue;background: lightblue;}"));
    QAction *website = contextMenu.addAction(QStringLiteral("Go to website"));
    QAction *copy = contextMenu.addAction(QStringLiteral("Copy to clipboard"));
    connect(website, &QAction::triggered, this, &MainWindow::openBrowser);
    connect(copy, &QAction::triggered, this, &MainWindow::copyCellToClipboard);
}

void MainWindow::on_Table_customContextMenuRequested(const QPoint &pos)
{
    const QTableWidgetItem *item = ui->Table->itemAt(pos);
    if (!item)
        return;
    // The item may be gone by the time an action runs (a scan's end or an
    // address change rebuilds the table while the menu is open): what the
    // actions need is taken now.
    const QTableWidgetItem *first = ui->Table->item(item->row(), NumberColumn);
    contextRecord = first ? first->data(Qt::UserRole).toULongLong() : 0;
    contextColumn = item->column();
    // The row stays highlighted while the menu is open.
    highlightRowAt(mapFromGlobal(QCursor::pos()));
    contextMenu.exec(mapFromGlobal(QCursor::pos()) + this->pos());
}

void MainWindow::openBrowser()
{
    // The record the menu was opened on, where it is shown now; nothing when
    // a new scan has freed it meanwhile.
    const int row = rowOfRecord(contextRecord);
    NX4_Data *device = row >= 0 ? recordOfRow(row) : nullptr;
    if (!device || !devices.contains(device))
        return;
    const QTableWidgetItem *ipCell = ui->Table->item(row, IpSbColumn);
    if (!ipCell)
        return;
    // During a software update the module serves no index page.
    QString address = QStringLiteral("http://") + ipCell->text();
    if (!device->swUpdateRunning)
        address += QStringLiteral("/index.htm");
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

void MainWindow::copyCellToClipboard()
{
    const int row = rowOfRecord(contextRecord);
    const QTableWidgetItem *cell = row >= 0 ? ui->Table->item(row, contextColumn) : nullptr;
    if (!cell)
        return;
    QGuiApplication::clipboard()->setText(cell->text(), QClipboard::Clipboard);
}
