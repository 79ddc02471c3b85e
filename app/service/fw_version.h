#pragma once

#include <QDialog>

namespace Ui {
class fw_version;
}

// A result window for a text answer (firmware versions, MAC addresses).
// Closing it only hides it; the service window that opened it deletes it.
class fw_version : public QDialog
{
    Q_OBJECT

public:
    fw_version(const QByteArray &text, QWidget *parent = nullptr);
    ~fw_version() override;
    Q_DISABLE_COPY_MOVE(fw_version)

protected:
    void resizeEvent(QResizeEvent *resize) override;

private:
    Ui::fw_version *ui;
};
