#include "app/aboutwindow.h"

#include "app/textfit.h"
#include "ui_aboutwindow.h"
#include "version.h"

#include <QCloseEvent>
#include <QSysInfo>
#include <QTextBrowser>
#include <QtGlobal>

namespace {

// The Qt this binary was compiled against, not the one it happens to run
// with, and where that release can be fetched.
QString licenceNotice()
{
    const QString version = QStringLiteral(QT_VERSION_STR);
    const QString archive = QStringLiteral("https://download.qt.io/archive/qt/%1.%2/%3/")
                                .arg(QT_VERSION_MAJOR)
                                .arg(QT_VERSION_MINOR)
                                .arg(version);
    return QStringLiteral("<p style=\"margin:0px;\"><span style=\"font-size:10pt;\">"
                          "This software uses libraries from the Qt project under the LGPL "
                          "version 3<br />Compiled (%1-bit) with Qt %2 (<a href=\"%3\">%3</a>)"
                          "</span></p>")
        .arg(QSysInfo::WordSize)
        .arg(version, archive);
}

} // namespace

AboutWindow::AboutWindow(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , ui(new Ui::AboutWindow)
{
    ui->setupUi(this);
    connect(ui->Close, &QPushButton::clicked, this, &QObject::deleteLater);
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
    ui->textBrowser_6->setHtml(licenceNotice());

    // The style sheet's font must be in place before the texts are measured.
    ensurePolished();
    const int designedWidth = ui->textBrowser_2->width();
    const QList<QTextBrowser *> browsers = findChildren<QTextBrowser *>();
    for (QTextBrowser *browser : browsers) {
        browser->setLineWrapMode(QTextEdit::NoWrap);
        browser->resize(unwrappedTextWidth(browser), browser->height());
        browser->viewport()->setAutoFillBackground(false);
    }

    // Wider text (another font, a longer address) moves the right-hand
    // column and stretches the lines by the same factor.
    const double scale = qMax(1.0, double(ui->textBrowser_2->width()) / designedWidth);
    const auto scaled = [scale](int value) { return int(value * scale); };
    ui->textBrowser_5->move(scaled(ui->textBrowser_5->x()), ui->textBrowser_5->y());
    ui->Close->move(scaled(ui->Close->x()), ui->Close->y());
    ui->line->resize(scaled(ui->line->width()), ui->line->height());
    ui->line_2->resize(scaled(ui->line_2->width()), ui->line_2->height());

    // The box keeps the width fitted to the designed placeholder.
    ui->Rev->setText(QStringLiteral("Rev. V " VORIZA_VERSION));
    ui->Rev->move(scaled(ui->Rev->x()), ui->Rev->y());

    // The licence notice, fitted to its text, can reach under the button;
    // the button must stay clickable all over.
    ui->Close->raise();

    setFixedSize(ui->textBrowser->width() + 60, height());
}

AboutWindow::~AboutWindow()
{
    delete ui;
}

void AboutWindow::closeEvent(QCloseEvent *event)
{
    deleteLater();
    QDialog::closeEvent(event);
}

void AboutWindow::on_AboutWindow_finished(int)
{
    deleteLater();
}
