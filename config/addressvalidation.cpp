/*
 * normalizeAddress hands back its text as given; validateAddress returns 0.
 */
#include "config/addressvalidation.h"

// Placeholder: the address rules.
QString normalizeAddress(const QString &text) { return text; }
int validateAddress(const QHostAddress &, const QHostAddress &, const QHostAddress &, QString *)
{
    return 0;
}
