#include "app/aboutwindow.h"

#include "app/mainwindow.h"
#include "ui_aboutwindow.h"

// Placeholder.
AboutWindow::AboutWindow(MainWindow *parent) : QDialog(parent), ui(new Ui::AboutWindow), mainWindow(parent)
{
    ui->setupUi(this);
}
AboutWindow::~AboutWindow() { delete ui; }
void AboutWindow::closeEvent(QCloseEvent *event) { QDialog::closeEvent(event); }
void AboutWindow::on_AboutWindow_finished(int) {}
