/*
 * Takes a received datagram apart into a Request, checking its layout in order: size, the
 * discovery form, the header and blank line, the target line, the RAND line, then an encrypted or
 * a plain command part. The first check that fails returns at once with a Malformed request whose
 * problem names that deviation. The two part helpers receive the request already holding target
 * and rand, and fill in form and command.
 */
#include "sim/request.h"

#include "sim/cipher.h"

#include <cctype>

namespace {

const QByteArray Header = QByteArrayLiteral("KorvaNX4\n");
const QByteArray Marker = QByteArrayLiteral(" EncryptedData: ");
constexpr int MaxTelegram = 1024;

// Form keeps its default of Malformed, so only the problem needs setting.
Request malformed(const QString &problem)
{
    Request request;
    request.problem = problem;
    return request;
}

// The plain command part: a blank, the text (ending in its own line feed),
// a line feed and the NUL that ends every plain telegram.
Request plainPart(Request request, const QByteArray &body)
{
    if (!body.endsWith(QByteArray("\n\n\0", 3)) || body.indexOf('\0') != body.size() - 1)
        return malformed(QStringLiteral("a plain command must end with its text's line feed, "
                                        "one more line feed and one NUL"));
    request.form = Request::Plain;
    // Drops the leading blank and the final line feed and NUL but keeps the text's own line feed:
    // the 6-byte body " AB", LF, LF, NUL gives "AB" and one LF.
    request.command = body.mid(1, body.size() - 3);
    return request;
}

// The encrypted part: the text is followed by 1 to 16 zero bytes, so that
// it fills 16 * floor(L / 16) + 16 bytes.
Request encryptedPart(Request request, const QByteArray &part)
{
    QString problem;
    const QByteArray plain = Cipher::decrypt(part, &problem);
    if (!problem.isEmpty())
        return malformed(problem);
    const int length = plain.indexOf('\0');
    // The first NUL ends the text, and the size must be the next multiple of 16 above it: a
    // 20-byte text needs 32 bytes (12 zeros), a 32-byte text needs 48 (16 zeros).
    const int padded = length < 0 ? -1 : 16 * (length / 16) + 16;
    if (length < 0 || plain.size() != padded
        || plain.mid(length).count('\0') != plain.size() - length)
        return malformed(QStringLiteral("decrypted part of %1 bytes is not a text followed by "
                                        "1 to 16 zero bytes")
                             .arg(plain.size()));
    request.form = Request::Encrypted;
    request.command = plain.left(length);
    return request;
}

} // namespace

Request Request::parse(const QByteArray &datagram)
{
    if (datagram.size() > MaxTelegram)
        return malformed(
            QStringLiteral("%1 bytes: longer than a telegram can be").arg(datagram.size()));
    // Discovery is exactly the header and one NUL; every other telegram must have a blank line
    // after the header.
    if (datagram == Header + '\0') {
        Request request;
        request.form = Discovery;
        return request;
    }
    if (!datagram.startsWith(Header + '\n'))
        return malformed(QStringLiteral("does not begin with \"KorvaNX4\\n\\n\""));

    Request request;
    int position = Header.size() + 1;
    const int targetEnd = datagram.indexOf('\n', position);
    if (targetEnd < 0)
        return malformed(QStringLiteral("no line feed after the target address"));
    request.target = datagram.mid(position, targetEnd - position);
    position = targetEnd + 1;

    if (datagram.mid(position, 6) != "RAND: ")
        return malformed(QStringLiteral("no \"RAND: \" line after the target address"));
    position += 6;
    const int randEnd = datagram.indexOf('\n', position);
    const QByteArray randText
        = randEnd < 0 ? QByteArray() : datagram.mid(position, randEnd - position);
    // Only digits are allowed, with one minus sign first. An empty line, a lone minus or a number
    // beyond 32 bits fails here or in toInt, and a missing line feed leaves the text empty, so
    // randEnd is valid below.
    bool ok = !randText.isEmpty();
    for (int i = 0; i < randText.size(); ++i)
        ok = ok
            && (std::isdigit(static_cast<unsigned char>(randText.at(i)))
                || (i == 0 && randText.at(i) == '-'));
    if (ok)
        request.rand = randText.toInt(&ok);
    if (!ok)
        return malformed(QStringLiteral("the RAND line does not hold a signed decimal number"));

    const QByteArray body = datagram.mid(randEnd + 1);
    // The marker begins with a blank, so it must be tested before the plain form, or every
    // encrypted body would be read as plain.
    if (body.startsWith(Marker))
        return encryptedPart(request, body.mid(Marker.size()));
    if (body.startsWith(' '))
        return plainPart(request, body);
    return malformed(QStringLiteral("neither \" \" nor \" EncryptedData: \" after the RAND line"));
}
