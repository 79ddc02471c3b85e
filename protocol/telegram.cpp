#include "protocol/telegram.h"

#include "protocol/aescbc.h"
#include "protocol/devicekey.h"

#include <QRandomGenerator>

#include <array>

const QByteArray Telegram::Header = QByteArrayLiteral("KorvaNX4\n");
const QByteArray Telegram::RequestMarker = QByteArrayLiteral(" EncryptedData: ");
const QByteArray Telegram::ReplyMarker = QByteArrayLiteral("EncryptedData: ");

namespace {

using AesCbc::BlockSize;

QByteArray xorBlock(const QByteArray &a, const QByteArray &b)
{
    QByteArray out(BlockSize, '\0');
    for (int i = 0; i < BlockSize; ++i)
        out[i] = char(a.at(i) ^ b.at(i));
    return out;
}

// The module names its random block R only through AES(R xor IV0), so it has
// to be unpredictable: it comes from the operating system's generator, fresh
// for every request.
QByteArray randomBlock()
{
    std::array<quint32, BlockSize / sizeof(quint32)> words;
    QRandomGenerator::system()->fillRange(words.data(), int(words.size()));
    return QByteArray(reinterpret_cast<const char *>(words.data()), BlockSize);
}

// Header, target address and RAND line, shared by both command forms.
QByteArray commandHead(const QHostAddress &target, qint32 rand)
{
    return Telegram::Header + '\n' + target.toString().toUtf8()
        + "\nRAND: " + QByteArray::number(rand) + '\n';
}

// A command is C text: it ends at its first NUL, as the telegram it goes
// into is read by the module.
QByteArray commandText(const QByteArray &command)
{
    const int end = command.indexOf('\0');
    return end < 0 ? command : command.left(end);
}

} // namespace

QByteArray Telegram::discoveryRequest()
{
    return Header + '\0';
}

QByteArray Telegram::plainCommand(const QHostAddress &target, qint32 rand,
                                  const QByteArray &command)
{
    QByteArray telegram = commandHead(target, rand) + ' ' + commandText(command) + '\n';
    telegram.truncate(BufferSize - 1);
    // The NUL is part of the datagram: the module reads the command as C text.
    return telegram + '\0';
}

QByteArray Telegram::encryptedCommand(const QHostAddress &target, qint32 rand,
                                      const QByteArray &command)
{
    const QByteArray payload = cryptPayload(false, commandText(command));
    if (payload.isNull())
        return {};
    const QByteArray telegram = commandHead(target, rand) + RequestMarker + payload;
    // Cutting would leave a part the module cannot decrypt: refuse instead.
    if (telegram.size() > BufferSize)
        return {};
    return telegram;
}

QByteArray Telegram::answerBytes(const QByteArray &datagram)
{
    const int marker = datagram.indexOf(ReplyMarker);
    if (marker < 0)
        return datagram;
    // Whatever follows the marker was sent by anyone on the segment:
    // cryptPayload takes any length, and less than a block gives nothing.
    return cryptPayload(true, datagram.mid(marker + ReplyMarker.size()));
}

QByteArray Telegram::answerText(const QByteArray &datagram)
{
    const QByteArray text = answerBytes(datagram);
    const int end = text.indexOf('\0');
    return end < 0 ? text : text.left(end);
}

QByteArray cryptPayload(bool decrypt, const QByteArray &data)
{
    const DeviceSecrets &secrets = deviceSecrets();

    if (!decrypt) {
        const int padded = BlockSize * (data.size() / BlockSize) + BlockSize;
        QByteArray command = data;
        command.append(padded - data.size(), '\0');
        const QByteArray random = randomBlock();
        const QByteArray first = AesCbc::aes256Cbc(false, secrets.key, secrets.iv, random);
        const QByteArray rest
            = AesCbc::aes256Cbc(false, secrets.key, xorBlock(random, secrets.iv), command);
        if (first.isNull() || rest.isNull())
            return {};
        return first + rest;
    }

    if (data.size() < BlockSize)
        return {};
    // CBC decryption of the first block under IV0 gives R, and the command
    // part is chained from V = R xor IV0, which is the raw block decryption.
    const QByteArray random
        = AesCbc::aes256Cbc(true, secrets.key, secrets.iv, data.left(BlockSize));
    if (random.isNull())
        return {};
    const int length = data.size() - BlockSize;
    // A partial last block is decrypted from a zero-padded copy: the bytes
    // behind the datagram are not ours to read.
    QByteArray part = data.mid(BlockSize);
    part.append((BlockSize - length % BlockSize) % BlockSize, '\0');
    QByteArray plain = AesCbc::aes256Cbc(true, secrets.key, xorBlock(random, secrets.iv), part);
    if (plain.isNull())
        return {};
    plain.truncate(length);
    return plain;
}
