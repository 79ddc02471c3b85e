#include "app/mainwindow.h"

// Placeholder: the network scan.
void MainWindow::on_B_GetDevices_clicked() {}
void MainWindow::processPendingDatagrams() {}
void MainWindow::SortTable() { searchComplete = true; }
