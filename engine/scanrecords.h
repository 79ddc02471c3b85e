#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

#include <utility>

struct ModuleSnapshot;

// The modules of one scan, built from the datagrams as they arrive: the one
// datagram-to-values path of the tool (the scan, the tests and the fuzz
// target use it). A datagram may carry several modules' answers; every
// module answers each broadcast, on every interface it is reached on, so
// duplicates are dropped, as are answers without an IP-SB; redundant
// partners are paired by key as they come (pairWithPartner).
//
// Anyone on the segment can send to the tool's port, so the work and the
// memory of a scan are bounded whatever arrives: a datagram is parsed in
// time proportional to its length, a datagram seen before is not parsed
// again, and the modules and the datagrams remembered have a ceiling.
class ScanRecords
{
public:
    // Far above the modules of any one segment.
    static constexpr int DefaultModuleCap = 20000;

    explicit ScanRecords(int moduleCap = DefaultModuleCap);
    ~ScanRecords();
    ScanRecords(const ScanRecords &) = delete;
    ScanRecords &operator=(const ScanRecords &) = delete;

    // Reads one received datagram (decrypting it when it carries the
    // encrypted marker). The modules it adds carry interfaceName; sender is
    // where it came from.
    void addDatagram(const QByteArray &datagram, const QString &interfaceName = QString(),
                     const QHostAddress &sender = QHostAddress());

    // The modules so far, in reception order.
    const QVector<ModuleSnapshot> &modules() const { return list; }
    // Whether a module was left out because the scan already had moduleCap.
    bool moduleCapReached() const { return capReached; }
    int moduleCap() const { return cap; }
    // For the next modules (at least 1).
    void setModuleCap(int moduleCap) { cap = qMax(1, moduleCap); }
    // The addresses each listed module's answers came from, by RAND.
    const QHash<qint32, QSet<QHostAddress>> &senders() const { return moduleSenders; }
    // Bytes of answer text handed to the answer parser, which reads nothing
    // beyond what it is given: the measure of the parsing work.
    qint64 bytesParsed() const { return parsedBytes; }
    // Hands the modules over and starts afresh.
    QVector<ModuleSnapshot> take();

private:
    // A datagram's identity for the duplicate check: two independent hashes
    // and the length, so that distinct datagrams do not pass for one another
    // in practice, at a fixed size whatever their length.
    using Fingerprint = std::pair<quint64, quint64>;
    static Fingerprint fingerprintOf(const QByteArray &bytes);

    // True when bytes were seen before (their senders are noted then).
    bool seenBefore(const Fingerprint &fingerprint, const QHostAddress &sender);
    void remember(const Fingerprint &fingerprint, const QVector<qint32> &rands);
    void noteSender(qint32 rand, const QHostAddress &sender);
    void addAnswers(const QByteArray &text, const QString &interfaceName,
                    const QHostAddress &sender, QVector<qint32> *rands);
    void addAnswer(const QByteArray &answer, const QString &interfaceName,
                   const QHostAddress &sender, QVector<qint32> *rands);

    int cap;
    QVector<ModuleSnapshot> list;
    bool capReached = false;
    // Every module answers each request with the same bytes, twenty times or
    // more per scan: a datagram seen before gives what it gave the first
    // time. The value: the RANDs of the modules it carried.
    QHash<Fingerprint, QVector<qint32>> seen;
    // Serial and RAND of the modules listed, for the duplicate check.
    QSet<QString> identities;
    // The same as the answer sends them, with the RAND read: a further
    // copy of a listed module's answer is known before it is parsed.
    QHash<QString, qint32> listedAnswers;
    QHash<qint32, QSet<QHostAddress>> moduleSenders;
    qint64 parsedBytes = 0;
};
