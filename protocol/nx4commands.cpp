#include "protocol/nx4data.h"

// Placeholder: the command set comes with the transport.
int NX4_Data::checkDataExchange() { return -1; }
int NX4_Data::enableDhcp(QByteArray *, const std::atomic_bool *, bool) { return ChangeNoSocket; }
int NX4_Data::getAsIp(network_address *, QByteArray *) { return -1; }
int NX4_Data::changeAsIp(const QString &, const QString &, const QString &, int, QByteArray *) { return ChangeNoSocket; }
int NX4_Data::changeIp(const network_address *, QByteArray *, const std::atomic_bool *) { return ChangeNoSocket; }
int NX4_Data::setDeviceName(const QByteArray &, QByteArray *) { return -1; }
int NX4_Data::getProcessVersions(QByteArray *, int) { return -1; }
int NX4_Data::getMac(QByteArray *, int) { return -1; }
int NX4_Data::reboot(QByteArray *) { return -1; }
int NX4_Data::blink(int, QByteArray *) { return -1; }
int NX4_Data::resetRecoveryStatus(QByteArray *) { return -1; }
int NX4_Data::uploadServiceFile(QByteArray *) { return -1; }
