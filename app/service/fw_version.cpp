#include "app/service/fw_version.h"

#include "ui_fw_version.h"

#include <QResizeEvent>

fw_version::fw_version(const QByteArray &text, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , ui(new Ui::fw_version)
{
    ui->setupUi(this);
    // Answer buffers are C strings: what follows a NUL is not part of the answer.
    const int end = text.indexOf('\0');
    ui->T_FW->setPlainText(QString::fromLatin1(end < 0 ? text : text.left(end)));
    connect(ui->B_Close, &QPushButton::clicked, this, &QWidget::close);
    connect(this, &QDialog::finished, this, &QWidget::close);
}

fw_version::~fw_version()
{
    delete ui;
}

void fw_version::resizeEvent(QResizeEvent *resize)
{
    QDialog::resizeEvent(resize);
    // The first resize comes before the window has a size of its own.
    if (resize->oldSize().height() <= 0)
        return;
    const int dx = resize->size().width() - resize->oldSize().width();
    const int dy = resize->size().height() - resize->oldSize().height();
    ui->B_Close->move(ui->B_Close->pos() + QPoint(dx, dy));
    ui->T_FW->resize(ui->T_FW->width() + dx, ui->T_FW->height() + dy);
}
