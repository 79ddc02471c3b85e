#pragma once

#include <QList>
#include <QNetworkInterface>
#include <QStringList>

// The interfaces among these that have no link now, by the names they had
// when chosen: switched off, or up without a carrier (a cable pulled, the
// switch off). A scan still sends on such an interface without an error,
// and nothing can answer it, so its silence says nothing about the modules
// behind it. An interface that is gone altogether is left out: sending on it
// fails, and the scan says so itself. The names in before (those without
// link when a scan started) come first and stay: a link lost at any time
// during a scan makes its silence meaningless.
QStringList interfacesWithoutLink(const QList<QNetworkInterface> &interfaces,
                                  const QStringList &before = {});
