#pragma once

#include <QDialog>

class MainWindow;

namespace Ui {
class AboutWindow;
}

class AboutWindow : public QDialog
{
    Q_OBJECT

public:
    explicit AboutWindow(MainWindow *parent);
    ~AboutWindow() override; // enables the main window's About button again
    Q_DISABLE_COPY_MOVE(AboutWindow)

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_AboutWindow_finished(int result);

private:
    Ui::AboutWindow *ui;
    MainWindow *mainWindow;
};
