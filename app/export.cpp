#include "app/mainwindow.h"

// Placeholder: CSV export and the context menu.
void MainWindow::on_B_About_2_clicked() {}
void MainWindow::copyStringtoCb() {}
void MainWindow::openBrowser() {}
void MainWindow::on_Table_customContextMenuRequested(const QPoint &) {}
void MainWindow::setupContextMenu() {}
