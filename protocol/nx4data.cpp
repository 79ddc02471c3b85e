#include "protocol/nx4data.h"

// Placeholder: the record and its parser are written next.
NX4_Data::NX4_Data() = default;
NX4_Data::~NX4_Data() = default;
bool NX4_Data::parseResponse(const char *, bool *) { return false; }
network_address *NX4_Data::networkAddress() { return &address; }
bool NX4_Red_Data::parseResponse(const char *, bool *) { return false; }
network_address *NX4_Red_Data::networkAddress() { return &address; }
int extractValue(const char *, const char *, QString *) { return -1; }
int nextAnswerOffset(const QByteArray &, int) { return -1; }
