#pragma once

#include <QList>
#include <QNetworkInterface>
#include <QStringList>

// The interfaces a watch scans on that have no link now, by the names they
// had when chosen: switched off, or up without a carrier (a cable pulled, the
// switch off). A scan still sends on such an interface without an error,
// and nothing can answer it, so its silence says nothing about the modules
// behind it. An interface that is gone altogether is left out: sending on it
// fails, and the scan says so itself. The names in before (those without
// link when a scan started) come first and stay: a scan is judged by its
// start and its end; a link lost and back within one scan goes unseen, and
// costs at most that scan's misses.
//
// interfacesWithoutLink (doctor/emptyscan.h) judges every interface of the
// PC once, for the line after a scan that found nothing; this one only the
// chosen ones, by index, at each watch scan, and counts one switched off
// too: the watch chose it while it was up.
QStringList scannedWithoutLink(const QList<QNetworkInterface> &interfaces,
                               const QStringList &before = {});
