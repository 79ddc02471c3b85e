#include "engine/scanrecords.h"

#include "protocol/nx4data.h"
#include "protocol/telegram.h"

#include <QDebug>

namespace {

QString identityOf(const NX4_Data *record)
{
    return record->address.serialNo + QLatin1Char('/') + QString::number(record->rand);
}

} // namespace

ScanRecords::~ScanRecords()
{
    qDeleteAll(list);
}

QList<NX4_Data *> ScanRecords::take()
{
    seenTexts.clear();
    identities.clear();
    QList<NX4_Data *> taken;
    taken.swap(list);
    return taken;
}

void ScanRecords::addDatagram(const QByteArray &datagram, const QString &interfaceName)
{
    const QByteArray text = Telegram::answerText(datagram);
    if (seenTexts.contains(text))
        return;
    // A copy of its own size: the text may share a larger buffer.
    seenTexts.insert(QByteArray(text.constData(), text.size()));
    addAnswers(text, interfaceName);
}

void ScanRecords::addAnswers(const QByteArray &text, const QString &interfaceName)
{
    bool lastInTelegram = true;
    // Each datagram is parsed from its own first byte.
    int position = 0;
    for (;;) {
        auto *record = new NX4_Data;
        // Parsed unlinked: the duplicate check is a look-up here rather than
        // the record's walk through every record so far, which at plant
        // scale cost more than all the rest of the scan.
        record->parseResponse(text.constData() + position, &lastInTelegram);
        const QString identity = identityOf(record);
        if (identities.contains(identity)) {
            delete record; // this module is listed already
        } else if (record->address.ipAddress.isNull()) {
            qDebug("IP is NULL");
            delete record;
        } else {
            record->interfaceName = interfaceName;
            if (!list.isEmpty()) {
                record->previous = list.last();
                list.last()->next = record;
            }
            identities.insert(identity);
            if (record->redundantData) {
                qDebug().nospace().noquote() << "NX4 gefunden. Serial " << record->address.serialNo
                                             << " Red: " << record->redundantData->address.serialNo;
                record->findPartner();
            } else {
                qDebug().nospace().noquote() << "NX4 gefunden. Serial " << record->address.serialNo;
            }
            list.append(record);
        }
        if (lastInTelegram)
            break;
        const int next = nextAnswerOffset(text, position);
        if (next < 0)
            break;
        position = next;
        qDebug("Weitere NX4 in Telegramm");
    }
}
