#pragma once

#include "flasher/models/chip_report.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <utility>
#include <variant>

// Requests and replies between the service and its worker: plain values,
// copied from one thread to the other.

struct CoreRequest {
    int id = 0;
};

struct ScanPortsRequest : CoreRequest {
    int baudRate = 115200;
};

struct ReadChipInfoRequest : CoreRequest {
    QString port;
    int baudRate = 115200;
};

struct WriteFlashRequest : CoreRequest {
    QString port;
    quint32 offset = 0x1000;
    QByteArray data;
    int baudRate = 460800;
};

struct ReadEfuseRequest : CoreRequest {
    QString port;
    quint32 address = 0;
    int wordCount = 2;
};

using FlasherRequest = std::variant<ScanPortsRequest, ReadChipInfoRequest, WriteFlashRequest, ReadEfuseRequest>;

struct CoreResponse {
    int id = 0;
};

struct LogResponse : CoreResponse {
    QString message;
};

struct ProgressResponse : CoreResponse {
    qint64 written = 0;
    qint64 total = 0;
};

struct ChipInfoResponse : CoreResponse {
    QVariantMap infoMap;
    // Throws ReportFormatException on a map the worker did not make.
    ChipReport info() const { return ChipReport::fromMap(infoMap); }
};

// Port name to chip name, in the order found.
using DetectedPorts = QList<std::pair<QString, QString>>;

struct ScanPortsResponse : CoreResponse {
    QStringList ports;
    DetectedPorts detected;
};

struct WriteFlashResponse : CoreResponse {
};

struct EfuseBlockResponse : CoreResponse {
    QList<quint32> words;
};

struct ErrorResponse : CoreResponse {
    QString message;
};

using FlasherResponse = std::variant<LogResponse, ProgressResponse, ChipInfoResponse, ScanPortsResponse,
                                     WriteFlashResponse, EfuseBlockResponse, ErrorResponse>;

int requestId(const FlasherRequest &request);
int responseId(const FlasherResponse &response);

class RequestPort;
// What the worker sends: its request port first, then responses.
using WorkerMessage = std::variant<std::shared_ptr<RequestPort>, FlasherResponse>;
