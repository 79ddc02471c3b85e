#include "app/mainwindow.h"
#include "app/table/devicetablemodel.h"
#include "app/table/devicetableorder.h"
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
#include <QUrl>

namespace {

constexpr int IpSbColumn = 4;

// The box QMessageBox::information() gave, over the window and modal for the
// whole tool, without a loop of its own.
void showFileProblem(QWidget *window, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Unable to open file"),
                                text, QMessageBox::Ok, window);
    box->setDefaultButton(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

} // namespace

void MainWindow::on_B_About_2_clicked()
{
    // Shown, not run: the file is written from the dialog's signal. Modal
    // for the whole tool, as a dialog run by exec() is.
    auto *dialog
        = new QFileDialog(this, tr("Save File"), QString(), tr("Data Text (*.csv);;All Files (*)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    connect(dialog, &QFileDialog::fileSelected, this, &MainWindow::exportTable);
    dialog->show();
}

void MainWindow::exportTable(const QString &fileName)
{
    if (fileName.isEmpty())
        return;

    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        showFileProblem(this, file.errorString());
        return;
    }

    // The table as the view shows it: its columns, its rows in the order the
    // user sorted them.
    const QAbstractItemModel *table = tableSort;
    QStringList header;
    for (int column = 0; column < table->columnCount(); ++column)
        header.append(table->headerData(column, Qt::Horizontal).toString());
    // A failed write is reported with its own error text: closing the file
    // afterwards may clear it.
    QString failure;
    if (file.write(csvLine(header)) < 0)
        failure = file.errorString();
    for (int row = 0; row < table->rowCount() && failure.isEmpty(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column)
            cells.append(table->index(row, column).data().toString());
        if (file.write(csvLine(cells)) < 0)
            failure = file.errorString();
    }
    // A full disk often shows only when the buffered lines are flushed.
    file.close();
    if (failure.isEmpty() && file.error() != QFileDevice::NoError)
        failure = file.errorString();
    if (!failure.isEmpty())
        showFileProblem(this, failure);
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
    // Not on a row, or on one that shows no cells.
    const QModelIndex index = ui->Table->indexAt(pos);
    if (!index.data().isValid())
        return;
    // The row may have moved or gone by the time an action runs (a scan's
    // end or an address change rebuilds the table while the menu is open):
    // the actions find it again by its module's key.
    contextModule = index.data(DeviceTableModel::KeyRole).toULongLong();
    contextColumn = index.column();
    // The row stays highlighted while the menu is open.
    highlightRowAt(mapFromGlobal(QCursor::pos()));
    // Shown, not run: the actions come from the window's own event loop.
    contextMenu.popup(mapFromGlobal(QCursor::pos()) + this->pos());
}

void MainWindow::openBrowser()
{
    // The module the menu was opened on, where it is shown now; nothing when
    // a new scan has let it go meanwhile.
    const int row = tableRows->rowOfKey(contextModule);
    const std::optional<ModuleKey> module = tableRows->moduleAt(row);
    const int index = module ? indexOfModule(*module) : -1;
    if (index < 0)
        return;
    // During a software update the module serves no index page.
    QString address = QStringLiteral("http://") + tableRows->textAt(row, IpSbColumn);
    if (!modules().at(index).swUpdateRunning)
        address += QStringLiteral("/index.htm");
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

void MainWindow::copyCellToClipboard()
{
    const int row = tableRows->rowOfKey(contextModule);
    if (row < 0 || contextColumn >= tableRows->columnCount())
        return;
    QGuiApplication::clipboard()->setText(tableRows->textAt(row, contextColumn),
                                          QClipboard::Clipboard);
}
