#include "app/mainwindow.h"

// Placeholder: the row diagnostics.
void MainWindow::diagnoseDevice(NX4_Data *, QColor *, QString *text) { text->clear(); }
bool MainWindow::isInPcSubnet(const QHostAddress &) { return true; }
