#include "app/mainwindow.h"
#include "doctor/emptyscan.h"
#include "ui_mainwindow.h"

#include <QLabel>

// The line under the table that says, after a scan that found nothing, what
// stood in the way first, and, while watching, what keeps a scan from telling
// who is gone. Only the platform-neutral check: the full one is voriza-cli
// doctor.

namespace {

const QString ScanStatusName = QStringLiteral("ScanStatus");

} // namespace

QLabel *MainWindow::scanStatusLine()
{
    auto *line = ui->centralWidget->findChild<QLabel *>(ScanStatusName, Qt::FindDirectChildrenOnly);
    if (!line) {
        line = new QLabel(ui->centralWidget);
        line->setObjectName(ScanStatusName);
        line->setTextFormat(Qt::PlainText);
        line->hide();
        placeScanStatusLine();
    }
    return line;
}

void MainWindow::placeScanStatusLine()
{
    auto *line = ui->centralWidget->findChild<QLabel *>(ScanStatusName, Qt::FindDirectChildrenOnly);
    if (!line)
        return;
    // In the margin the window keeps under the table.
    const QTableView *table = ui->Table;
    line->setGeometry(table->x(), table->y() + table->height() + 6, table->width(),
                      line->sizeHint().height());
}

void MainWindow::clearScanStatus()
{
    // Found only, never made here: a window whose scans find modules stays
    // as it always was.
    if (auto *line
        = ui->centralWidget->findChild<QLabel *>(ScanStatusName, Qt::FindDirectChildrenOnly)) {
        line->clear();
        line->hide();
    }
    linkNoticeShown = false;
}

void MainWindow::showEmptyScanCause(bool portTaken)
{
    QStringList chosenNames;
    for (const QNetworkInterface &interface : qAsConst(interfaceList))
        chosenNames << interface.name();
    QList<InterfaceSnapshot> chosen;
    const QList<InterfaceSnapshot> now = takeInterfaceSnapshot(nullptr);
    for (const InterfaceSnapshot &interface : now) {
        if (chosenNames.contains(interface.name))
            chosen << interface;
    }
    QLabel *line = scanStatusLine();
    line->setText(emptyScanMessage(chosen, portTaken, now));
    placeScanStatusLine();
    line->show();
}

// A segment with more answers than a scan lists (more than any one plant
// has): the table shows the first ones, and the line says so.
void MainWindow::showScanCapped(int moduleCap)
{
    QLabel *line = scanStatusLine();
    line->setText(QStringLiteral("More modules answered than a scan lists: the first %1 are "
                                 "listed.")
                      .arg(moduleCap));
    placeScanStatusLine();
    line->show();
}

// While watching: an interface without link is said for as long as it
// lasts, since its modules' silence is then no news.
void MainWindow::showWatchLink(const QStringList &withoutLink)
{
    if (withoutLink.isEmpty()) {
        if (linkNoticeShown)
            clearScanStatus();
        linkNoticeShown = false;
        return;
    }
    QLabel *line = scanStatusLine();
    line->setText(QStringLiteral("No link on %1 (cable unplugged?): the modules behind it are not "
                                 "counted missing until it is back.")
                      .arg(withoutLink.join(QStringLiteral(", "))));
    placeScanStatusLine();
    line->show();
    linkNoticeShown = true;
}
