#include "app/mainwindow.h"
#include "discovery/tablerow.h"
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
    connect(copy, &QAction::triggered, this, &MainWindow::copyStringtoCb);
}

void MainWindow::on_Table_customContextMenuRequested(const QPoint &pos)
{
    contextItem = ui->Table->itemAt(pos);
    if (!contextItem)
        return;
    // The row stays highlighted while the menu is open.
    highlightRowAt(mapFromGlobal(QCursor::pos()));
    contextMenu.exec(mapFromGlobal(QCursor::pos()) + this->pos());
}

void MainWindow::openBrowser()
{
    if (!contextItem)
        return;
    const QTableWidget *table = ui->Table;
    const int row = contextItem->row();
    const QTableWidgetItem *ipCell = table->item(row, IpSbColumn);
    const QTableWidgetItem *numberCell = table->item(row, NumberColumn);
    if (!ipCell || !numberCell)
        return;
    // The row's number names its record whatever column the table is
    // sorted by.
    const int index = findDeviceByNumber(numberCell->text());
    if (index < 0)
        return;
    // During a software update the module serves no index page.
    QString address = QStringLiteral("http://") + ipCell->text();
    if (!devices.at(index)->swUpdateRunning)
        address += QStringLiteral("/index.htm");
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

void MainWindow::copyStringtoCb()
{
    if (!contextItem)
        return;
    QGuiApplication::clipboard()->setText(contextItem->text(), QClipboard::Clipboard);
}
