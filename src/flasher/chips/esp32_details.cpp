/*
 * Decodes the identity of a classic ESP32 from raw register words. readEsp32Details checks that
 * the chip qualifies and reads four eFuse words and one control register; decode then works on
 * those values alone, without touching the device. Anything thrown during the reads passes through
 * to the caller.
 */
#include "flasher/chips/esp32_details.h"

#include "flasher/loader/esp_loader.h"

namespace {

bool bit(quint32 word, int n)
{
    return (word >> n) & 1u;
}

// For packages 0 and 1 a single core decides the name before the revision is looked at. Numbers
// without a case, such as 3 or any from 8 up, read as unknown.
QString packageName(int package, bool singleCore, bool rev3)
{
    switch (package) {
    case 0:
        return singleCore ? QStringLiteral("ESP32-S0WDQ6")
                          : (rev3 ? QStringLiteral("ESP32-D0WDQ6-V3") : QStringLiteral("ESP32-D0WDQ6"));
    case 1:
        return singleCore ? QStringLiteral("ESP32-S0WD")
                          : (rev3 ? QStringLiteral("ESP32-D0WD-V3") : QStringLiteral("ESP32-D0WD"));
    case 2:
        return QStringLiteral("ESP32-D2WD");
    case 4:
        return QStringLiteral("ESP32-U4WDH");
    case 5:
        return rev3 ? QStringLiteral("ESP32-PICO-V3") : QStringLiteral("ESP32-PICO-D4");
    case 6:
        return QStringLiteral("ESP32-PICO-V3-02");
    case 7:
        return QStringLiteral("ESP32-D0WDR2-V3");
    default:
        return QStringLiteral("Unknown ESP32");
    }
}

QString codingScheme(quint32 w6)
{
    // Only the two lowest bits select the scheme, so the default branch stands for the value 3.
    switch (w6 & 3u) {
    case 0:
        return QStringLiteral("None");
    case 1:
        return QStringLiteral("3/4");
    case 2:
        return QStringLiteral("Repeat (UNSUPPORTED)");
    default:
        return QStringLiteral("None (may contain encoding data)");
    }
}

} // namespace

Esp32Details Esp32Details::decode(quint32 w3, quint32 w4, quint32 w5, quint32 w6, quint32 apb)
{
    // Bits 9 to 11 give the low part and bit 2 adds 8. For w3 = 0x0A00 the package is 5; with bit
    // 2 set as well it is 13, which has no name.
    const int package = int((w3 >> 9) & 7u) + (bit(w3, 2) ? 8 : 0);
    const int minor = int((w5 >> 24) & 3u);
    // Three single bits from three different words form one number. With bit 15 of w3 and bit 20
    // of w5 set and bit 31 of apb clear, it is 0 + 2 + 1 = 3, so the major revision is 2.
    // Combinations not listed below count as revision 0.
    const int combined = int(bit(apb, 31)) * 4 + int(bit(w5, 20)) * 2 + int(bit(w3, 15));
    int major = 0;
    switch (combined) {
    case 1:
        major = 1;
        break;
    case 3:
        major = 2;
        break;
    case 7:
        major = 3;
        break;
    default:
        major = 0;
        break;
    }
    const bool rev3 = major == 3;
    const bool singleCore = bit(w3, 0);

    QStringList features{QStringLiteral("Wi-Fi")};
    // The bit is inverted: when set, it means that Bluetooth is absent.
    if (!bit(w3, 1))
        features.append(QStringLiteral("BT"));
    features.append(singleCore ? QStringLiteral("Single Core + LP Core") : QStringLiteral("Dual Core + LP Core"));
    // Bit 12 is read only when bit 13 is set; otherwise no clock rate is listed.
    if (bit(w3, 13))
        features.append(bit(w3, 12) ? QStringLiteral("160MHz") : QStringLiteral("240MHz"));
    if (package == 2 || package == 4 || package == 5 || package == 6)
        features.append(QStringLiteral("Embedded Flash"));
    if (package == 6)
        features.append(QStringLiteral("Embedded PSRAM"));
    // Any non-zero value in bits 8 to 12 counts as a calibration.
    if ((w4 >> 8) & 0x1Fu)
        features.append(QStringLiteral("Vref calibration in eFuse"));
    if (bit(w3, 14))
        features.append(QStringLiteral("BLK3 partially reserved"));
    features.append(QStringLiteral("Coding Scheme ") + codingScheme(w6));

    Esp32Details details;
    // Package 1 with two cores, major 3 and minor 1 gives "ESP32-D0WD-V3 (revision v3.1)".
    details.description =
        packageName(package, singleCore, rev3) + QStringLiteral(" (revision v%1.%2)").arg(major).arg(minor);
    details.revisionMajor = major;
    details.revisionMinor = minor;
    details.features = features;
    return details;
}

std::optional<Esp32Details> readEsp32Details(EspLoader &loader, const ChipDefinition &chip)
{
    // The test for efuseBase comes first because the reads below dereference it.
    if (!chip.efuseBase || chip.name != QLatin1String("ESP32"))
        return std::nullopt;
    const quint32 w3 = loader.readEfuse(*chip.efuseBase, 3);
    const quint32 w4 = loader.readEfuse(*chip.efuseBase, 4);
    const quint32 w5 = loader.readEfuse(*chip.efuseBase, 5);
    const quint32 w6 = loader.readEfuse(*chip.efuseBase, 6);
    const quint32 apb = loader.readReg(kEsp32ApbCtrlDateReg);
    return Esp32Details::decode(w3, w4, w5, w6, apb);
}
