/*
 * Makes network text fit for a terminal by spelling out control characters as hex escapes.
 */
#include "rules/printabletext.h"

#include <algorithm>

namespace {

bool isControl(QChar c)
{
    const ushort code = c.unicode();
    return code < 0x20 || (code >= 0x7f && code <= 0x9f);
}

} // namespace

QString printableText(const QString &text, const QString &keep)
{
    // Texts without a control character come back unchanged.
    if (std::none_of(text.cbegin(), text.cend(), isControl))
        return text;
    const bool lineEnds = keep.contains(QLatin1Char('\n'));
    QString shown;
    shown.reserve(text.size() + 16);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool lineEnd = lineEnds && c == QLatin1Char('\r') && i + 1 < text.size()
            && text.at(i + 1) == QLatin1Char('\n');
        // Codes print as two lowercase hex digits: ESC becomes \x1b; a carriage return outside a
        // kept line end becomes \x0d.
        if (isControl(c) && !keep.contains(c) && !lineEnd)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}
