#pragma once

#include "engine/plantwatch.h"

#include <QByteArray>
#include <QStringList>
#include <QVector>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;

// The cells of an event's line in the window's list and its CSV file: time
// (local), kind, CPU serial, slot, MAC, IP-SB, device name and what
// happened (the fields that changed, before and after; when a gone module
// was last seen).
QStringList watchEventHeader();
QStringList watchEventCells(const WatchEvent &event);

// The watch's events, newest last, under the device table; "Save as CSV..."
// writes them as "Export to CSV" writes the table.
class WatchEventList : public QWidget
{
    Q_OBJECT

public:
    // The oldest lines go beyond this many, so a watch left running for
    // days keeps its memory.
    static constexpr int MaximumLines = 10000;

    explicit WatchEventList(QWidget *parent = nullptr);

    void addEvents(const QVector<WatchEvent> &events);
    // Every line shown, with the header line, as a CSV file.
    QByteArray csv() const;
    // Writes csv() to the file; the error text, or empty.
    QString save(const QString &fileName) const;

private:
    void askFileName();

    QTableWidget *list = nullptr;
    QPushButton *saveButton = nullptr;
    QLabel *status = nullptr;
};
