#include "rules/devicename.h"

#include <QRegularExpression>
#include <QVector>

namespace {

// Labels of letters, digits and inner hyphens, joined by single dots.
const QRegularExpression DeviceNamePattern(QRegularExpression::anchoredPattern(
    QStringLiteral("^(([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\\-]*[a-zA-Z0-9])\\.)*"
                   "([A-Za-z0-9]|[A-Za-z0-9][A-Za-z0-9\\-]*[A-Za-z0-9])$")));

constexpr int MaxLabelLength = 63;
constexpr int MaxNameLength = 240;

} // namespace

bool isValidDeviceName(const QString &name)
{
    // The length first: it also keeps the pattern away from long input.
    if (name.isEmpty() || name.size() > MaxNameLength)
        return false;
    // Anchored on the whole text: "$" alone would let a trailing line feed through.
    if (!DeviceNamePattern.match(name).hasMatch())
        return false;
    const QVector<QStringRef> labels = name.splitRef(QLatin1Char('.'));
    for (const QStringRef &label : labels) {
        if (label.size() > MaxLabelLength)
            return false;
    }
    return true;
}
