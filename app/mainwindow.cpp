#include "app/mainwindow.h"

#include "ui_mainwindow.h"

// Placeholder.
MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
}
MainWindow::~MainWindow() { delete ui; }
void MainWindow::setServiceMode(bool on) { serviceMode = on; }
void MainWindow::fillRow(NX4_Data *, int) {}
int MainWindow::findDeviceByNumber(const QString &) const { return -1; }
void MainWindow::enableAboutButton() {}
void MainWindow::interfaces_Seclected() {}
void MainWindow::SettingsWindowClosed() {}
void MainWindow::resizeEvent(QResizeEvent *event) { QMainWindow::resizeEvent(event); }
bool MainWindow::event(QEvent *event) { return QMainWindow::event(event); }
void MainWindow::on_B_ChangeAddress_clicked() {}
void MainWindow::on_B_About_clicked() {}
void MainWindow::on_B_Extras_clicked() {}
NX4_Data *MainWindow::selectedDevice() { return nullptr; }
void MainWindow::highlightRowAt(const QPoint &) {}
void MainWindow::collectAddressEntries() {}
