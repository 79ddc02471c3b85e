#pragma once

#include "sim/fleet.h"

#include <QHostAddress>

#include <optional>

// A large fleet that looks like a real plant, for benchmarks: stations of
// one CPU or a redundant pair, a mix of field-bus protocols (with protocol
// IPs for the Ethernet ones), now and then a device error, encryption
// support, a running software update; answer delays of a few ms with
// jitter, and a link to the PC of a given rate. The same count, seed and network give the same
// fleet.
struct GenerateOptions
{
    int count = 0;
    quint32 seed = 1;
    // The network the addresses come from; null: 10.0.0.0/24 while the
    // fleet fits (with protocol IPs and a DHCP pool), else 10.0.0.0/16.
    QHostAddress network;
    int prefixLength = -1;
    // The answers reach the PC through one 100 Mbit/s switch port.
    qint64 linkRate = 100000000;
};

std::optional<Fleet> generateFleet(const GenerateOptions &options, QString *error);
