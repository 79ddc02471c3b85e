#include "engine/scanrecords.h"

#include "protocol/nx4data.h"
#include "protocol/telegram.h"

#include <QDebug>

#include <functional>
#include <string_view>
#include <utility>

namespace {

// Datagrams remembered per module the scan may list: every module answers
// with one text (two on a redundant pair's shared datagram, another once
// its state changes); the rest of a flood of distinct datagrams is parsed,
// not remembered.
constexpr int SeenPerModule = 4;
// Addresses remembered per module: one per path to it is the rule.
constexpr int SendersPerModule = 8;

QString identityOf(const ModuleSnapshot &module)
{
    return module.address.serialNo + QLatin1Char('/') + QString::number(module.rand);
}

} // namespace

ScanRecords::ScanRecords(int moduleCap)
    : cap(qMax(1, moduleCap))
{ }

ScanRecords::~ScanRecords() = default;

QVector<ModuleSnapshot> ScanRecords::take()
{
    seen = {};
    identities = {};
    listedAnswers = {};
    moduleSenders = {};
    capReached = false;
    parsedBytes = 0;
    QVector<ModuleSnapshot> taken;
    taken.swap(list);
    return taken;
}

ScanRecords::Fingerprint ScanRecords::fingerprintOf(const QByteArray &bytes)
{
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    const quint64 first = std::hash<std::string_view> {}(view);
    const quint64 second
        = (quint64(qHashBits(bytes.constData(), size_t(bytes.size()), 0x5bd1e995u)) << 32)
        | quint32(bytes.size());
    return {first, second};
}

bool ScanRecords::seenBefore(const Fingerprint &fingerprint, const QHostAddress &sender)
{
    const auto known = seen.constFind(fingerprint);
    if (known == seen.constEnd())
        return false;
    for (qint32 rand : *known)
        noteSender(rand, sender);
    return true;
}

void ScanRecords::remember(const Fingerprint &fingerprint, const QVector<qint32> &rands)
{
    if (seen.size() < qint64(cap) * SeenPerModule)
        seen.insert(fingerprint, rands);
}

void ScanRecords::noteSender(qint32 rand, const QHostAddress &sender)
{
    if (sender.isNull())
        return;
    auto known = moduleSenders.find(rand);
    if (known == moduleSenders.end())
        return; // not a module this scan lists
    if (known->size() < SendersPerModule)
        known->insert(sender);
}

void ScanRecords::addDatagram(const QByteArray &datagram, const QString &interfaceName,
                              const QHostAddress &sender)
{
    // Before any decryption or parsing: the copies of one answer are the
    // bulk of a scan.
    const Fingerprint raw = fingerprintOf(datagram);
    if (seenBefore(raw, sender))
        return;
    const QByteArray text = Telegram::answerText(datagram);
    // An encrypted answer differs in every copy; its text does not.
    const bool encrypted = text.size() != datagram.size() || text != datagram;
    const Fingerprint plain = encrypted ? fingerprintOf(text) : raw;
    if (encrypted && seenBefore(plain, sender)) {
        remember(raw, seen.value(plain));
        return;
    }
    QVector<qint32> rands;
    addAnswers(text, interfaceName, sender, &rands);
    remember(plain, rands);
    if (encrypted)
        remember(raw, rands);
}

void ScanRecords::addAnswers(const QByteArray &text, const QString &interfaceName,
                             const QHostAddress &sender, QVector<qint32> *rands)
{
    // Each answer is parsed within its own extent, from its first byte up to
    // the next answer's: the parser never reads the rest of the datagram, so
    // the work grows with the datagram's length, not with its square.
    int position = 0;
    for (;;) {
        const int next = nextAnswerOffset(text, position);
        const int end = next < 0 ? text.size() : next;
        // A copy of its own, NUL-terminated where the answer ends.
        const QByteArray answer(text.constData() + position, end - position);
        parsedBytes += answer.size();
        addAnswer(answer, interfaceName, sender, rands);
        if (next < 0)
            break;
        position = next;
        qDebug("Weitere NX4 in Telegramm");
    }
}

void ScanRecords::addAnswer(const QByteArray &answer, const QString &interfaceName,
                            const QHostAddress &sender, QVector<qint32> *rands)
{
    // An answer without the key of an IP-SB is never listed, so it is not
    // parsed: most of what a hostile sender puts in a datagram ends here.
    if (!answer.contains("IP-Addr")) {
        qDebug("IP is NULL");
        return;
    }
    // A copy of a listed module's answer in another datagram (one shared
    // with other modules, or sent again with another module beside it) is
    // known by its serial and RAND as sent.
    QString serialText;
    QString randText;
    QString sent;
    if (extractValue("Serial No", answer.constData(), &serialText) == 0
        && extractValue("RAND", answer.constData(), &randText) == 0) {
        sent = serialText + QLatin1Char('/') + randText;
        const auto known = listedAnswers.constFind(sent);
        if (known != listedAnswers.constEnd()) {
            rands->append(*known);
            noteSender(*known, sender);
            return;
        }
    }
    ModuleSnapshot module;
    // The duplicate check is a look-up here rather than a walk through
    // every module so far, which at plant scale cost more than all the rest
    // of the scan.
    module.readAnswer(answer.constData(), nullptr);
    const QString identity = identityOf(module);
    if (identities.contains(identity)) {
        rands->append(module.rand);
        noteSender(module.rand, sender);
        if (!sent.isEmpty() && listedAnswers.size() < qint64(cap) * SeenPerModule)
            listedAnswers.insert(sent, module.rand);
        // this module is listed already
    } else if (module.address.ipAddress.isNull()) {
        qDebug("IP is NULL");
    } else if (list.size() >= cap) {
        if (!capReached)
            qDebug() << "A scan lists at most" << cap << "modules: further ones are left out";
        capReached = true;
    } else {
        module.interfaceName = interfaceName;
        identities.insert(identity);
        if (!sent.isEmpty() && listedAnswers.size() < qint64(cap) * SeenPerModule)
            listedAnswers.insert(sent, module.rand);
        moduleSenders[module.rand];
        rands->append(module.rand);
        noteSender(module.rand, sender);
        const bool redundant = module.redundantData.has_value();
        if (redundant)
            qDebug().nospace().noquote() << "NX4 gefunden. Serial " << module.address.serialNo
                                         << " Red: " << module.redundantData->address.serialNo;
        else
            qDebug().nospace().noquote() << "NX4 gefunden. Serial " << module.address.serialNo;
        list.append(std::move(module));
        if (redundant)
            pairWithPartner(&list, list.size() - 1);
    }
}
