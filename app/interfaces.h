#pragma once

#include <QDialog>
#include <QList>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QStringList>
#include <QTimer>

class QModelIndex;

namespace Ui {
class interfaces;
}

// Asks which of several network interfaces to scan on. The choice narrows
// the main window's two lists and is stored (by hardware address) for the
// next start; it takes effect when the dialog is destroyed.
class interfaces : public QDialog
{
    Q_OBJECT

public:
    interfaces(QWidget *parent, QList<QNetworkAddressEntry> *entries,
               QList<QNetworkInterface> *interfaceList);
    ~interfaces() override; // applies and stores the choice, emits sigReady()
    Q_DISABLE_COPY_MOVE(interfaces)

signals:
    void sigReady();

private slots:
    void timeout();
    void on_listWidget_clicked(const QModelIndex &index);

private:
    Ui::interfaces *ui;
    QList<QNetworkAddressEntry> *entries;
    QList<QNetworkInterface> *interfaceList;
    QStringList storedSelection;
    QTimer countdownTimer;
    qint32 countdown = 0;
};
