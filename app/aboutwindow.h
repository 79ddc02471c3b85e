/*
 * Declares the about dialog, which schedules its own deletion when it is closed, finished, or its
 * Close button is clicked.
 */
#pragma once

#include <QDialog>

namespace Ui {
class AboutWindow;
}

class AboutWindow : public QDialog
{
    Q_OBJECT

public:
    explicit AboutWindow(QWidget *parent);
    ~AboutWindow() override;
    Q_DISABLE_COPY_MOVE(AboutWindow)

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_AboutWindow_finished(int result);

private:
    Ui::AboutWindow *ui;
};
