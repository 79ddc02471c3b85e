/*
 * Lets the user tick which of the main window's network interfaces to scan on. The constructor
 * lists one checkable item per address entry and interface pair, and ticks those whose hardware
 * address was stored last time. The destructor shrinks both caller-owned lists to the ticked
 * pairs, keeping their shared order, stores the choice and emits sigReady. Every way of closing
 * ends in deleteLater, so the choice is applied only when the dialog is destroyed.
 */
#include "app/interfaces.h"

#include "app/textfit.h"
#include "engine/toolsettings.h"
#include "ui_interfaces.h"

interfaces::interfaces(QWidget *parent, QList<QNetworkAddressEntry> *entries,
                       QList<QNetworkInterface> *interfaceList)
    : QDialog(parent, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , ui(new Ui::interfaces)
    , entries(entries)
    , interfaceList(interfaceList)
{
    ui->setupUi(this);
    // OK, Escape and the close button all end the dialog the same way: the
    // choice is applied when it is destroyed.
    connect(ui->B_Close, &QPushButton::clicked, this, &QObject::deleteLater);
    // Without this, a dialog closed with Escape or the close button would stay hidden and alive,
    // and its choice would never be applied.
    connect(this, &QDialog::finished, this, &QObject::deleteLater);

    // Polished first, so that the title's width below is measured in its final style and font.
    ensurePolished();
    ui->SerialTitle->viewport()->setAutoFillBackground(false);
    ui->SerialTitle->resize(unwrappedTextWidth(ui->SerialTitle), ui->SerialTitle->height());

    storedSelection.append(readStoredInterfaceChoice());

    for (int i = 0; i < entries->size() && i < interfaceList->size(); ++i) {
        auto *item = new QListWidgetItem(QStringLiteral("IP: ") + entries->at(i).ip().toString()
                                             + QStringLiteral(", Name: ")
                                             + interfaceList->at(i).humanReadableName(),
                                         ui->listWidget);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(storedSelection.contains(interfaceList->at(i).hardwareAddress())
                                ? Qt::Checked
                                : Qt::Unchecked);
    }
}

interfaces::~interfaces()
{
    // Copies are taken first because both lists are cleared and refilled. Item i stands for pair
    // i, so with three pairs and only the second ticked, one pair is left.
    const QList<QNetworkAddressEntry> allEntries = *entries;
    const QList<QNetworkInterface> allInterfaces = *interfaceList;
    entries->clear();
    interfaceList->clear();
    for (int i = 0; i < ui->listWidget->count() && i < allEntries.size(); ++i) {
        if (ui->listWidget->item(i)->checkState() == Qt::Checked) {
            entries->append(allEntries.at(i));
            interfaceList->append(allInterfaces.at(i));
        }
    }

    QStringList selection;
    for (const QNetworkInterface &interface : qAsConst(*interfaceList))
        selection.append(interface.hardwareAddress());
    storeInterfaceChoice(selection);

    // Emitted once both lists hold the choice and before ui goes; the main window ends the tool
    // when the lists are empty.
    emit sigReady();
    delete ui;
}

// The countdown is kept for an automatic close, but nothing starts it: the
// dialog waits for the user.
void interfaces::timeout()
{
    --countdown;
    ui->B_Close->setText(QStringLiteral("OK (%1)").arg(countdown));
    if (countdown <= 0)
        deleteLater();
    else
        countdownTimer.start(1000);
}

void interfaces::on_listWidget_clicked(const QModelIndex &)
{
    countdownTimer.stop();
    ui->B_Close->setText(QStringLiteral("OK"));
}
