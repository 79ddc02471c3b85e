#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class NX4_Data;

// The records of one scan, built from the datagrams as they arrive: the one
// datagram-to-records path of the tool (the scan, the tests and the fuzz
// target use it). A datagram may carry several modules' answers; every
// module answers each broadcast, on every interface it is reached on, so
// duplicates are dropped, as are records without an IP-SB; redundant
// partners are paired as they come.
class ScanRecords
{
public:
    ScanRecords() = default;
    ~ScanRecords(); // deletes the records not taken
    ScanRecords(const ScanRecords &) = delete;
    ScanRecords &operator=(const ScanRecords &) = delete;

    // Reads one received datagram (decrypting it when it carries the
    // encrypted marker). The records it adds carry interfaceName.
    void addDatagram(const QByteArray &datagram, const QString &interfaceName = QString());

    // The records so far, chained in reception order.
    const QList<NX4_Data *> &records() const { return list; }
    // Hands the records over and starts afresh.
    QList<NX4_Data *> take();

private:
    void addAnswers(const QByteArray &text, const QString &interfaceName);

    QList<NX4_Data *> list;
    // Every module answers each request with the same text, twenty times or
    // more per scan: a text seen before gives what it gave the first time.
    QSet<QByteArray> seenTexts;
    // Serial and RAND of the records listed, for the duplicate check.
    QSet<QString> identities;
};
