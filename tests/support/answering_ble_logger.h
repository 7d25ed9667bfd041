#pragma once

#include "fakes/fake_ble_central.h"

#include <QByteArray>
#include <QString>

// A Bluetooth logger of the fake central that answers every command of the
// home screen's connection (status, last flight, version, clock, name, list).
inline FakeBleLogger &addAnsweringBleLogger(FakeBleCentral &central, const QString &address,
                                            const QString &name = QStringLiteral("Kestrel"), int fwType = 5,
                                            const QByteArray &lastFlight = "flight_mins=3&flight_secs=7&from_NVS=0")
{
    FakeBleLogger &l = central.addLogger(address, name);
    l.fwType = fwType;
    l.frameShortReplies = true; // the last flight is no JSON: it travels framed
    l.setTextReply(QStringLiteral("flash_status"),
                   R"({"serial":"AV-0000C0DE","ver":"1.34","fwtype":")" + QByteArray::number(fwType) + R"("})");
    l.setTextReply(QStringLiteral("last_flight"), lastFlight);
    l.setTextReply(QStringLiteral("version"), R"({"ui":"ui_2.3.bin"})");
    l.setTextReply(QStringLiteral("rtc_status"), R"({"rtc":"OK"})");
    l.setTextReply(QStringLiteral("config_get"), R"({"name_in_kesto":")" + name.toUtf8() + R"("})");
    l.setTextReply(QStringLiteral("set_time"), R"({"ok":true})");
    l.setTextReply(QStringLiteral("flights_list"), "FLTnum;flight_mins\n1;3\n");
    return l;
}
