/*
 * Formats a byte count as a number followed by a 1024-based unit for display. byteCount converts
 * the count to a float (times eight for bits) and takes its clamped integer magnitude. It picks
 * the largest unit that magnitude reaches, or the unit the format forces, and divides by it. The
 * magnitude also sets the default number of decimals. The unit sizes come from a static table
 * built once and shared by every call.
 */
#include "utils/stringformat.h"

#include <cmath>
#include <limits>

namespace {

// Each unit's size with its tenfold and hundredfold multiples, which decide how many decimals a
// value gets.
struct Thresholds
{
    qint64 mib;
    qint64 mib10;
    qint64 mib100;
    qint64 gib;
    qint64 gib10;
    qint64 gib100;
    qint64 tib;
    qint64 tib10;
    qint64 tib100;
};

const Thresholds &thresholds()
{
    static const Thresholds t = [] {
        const qint64 mib = Q_INT64_C(1048576);
        const qint64 gib = mib * 1024;
        const qint64 tib = gib * 1024;
        return Thresholds { mib,       mib * 10, mib * 100, gib,      gib * 10,
                            gib * 100, tib,      tib * 10,  tib * 100 };
    }();
    return t;
}

// The magnitude on which every choice is made. Converting a float at or beyond 2^63 to a 64-bit
// integer is undefined, and the largest counts (and any count in bits) reach that, so clamp.
qint64 magnitude(float x)
{
    const float a = std::fabs(x);
    if (!(a < 9223372036854775808.0f))
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(a);
}

} // namespace

QString StringFormat::byteCount(const qint64 &count, ByteCountFormat format,
                                BinaryNotation notation, int precision)
{
    const Thresholds &t = thresholds();
    const bool bits = notation == Bits;
    // Scaled for bits before the magnitude is taken, so the unit and decimals follow the bit
    // count: 1024 bytes are 8192 bits, giving "8.0 KBit".
    float x = static_cast<float>(count);
    if (bits)
        x *= 8;
    const qint64 m = magnitude(x);

    QString unit;
    int decimals = 0;
    // A forced unit applies even to a smaller count: Mega on 512 bytes gives "0.00 MB", because m
    // is below mib10 and so two decimals are chosen.
    if (format == Tera || (format == Automatic && m >= t.tib)) {
        x /= static_cast<float>(t.tib);
        unit = bits ? QStringLiteral("TBit") : QStringLiteral("TB");
        decimals = m > t.tib100 ? 0 : m > t.tib10 ? 1 : 2;
    } else if (format == Giga || (format == Automatic && m >= t.gib)) {
        x /= static_cast<float>(t.gib);
        unit = bits ? QStringLiteral("GBit") : QStringLiteral("GB");
        decimals = m > t.gib100 ? 0 : m > t.gib10 ? 1 : 2;
    } else if (format == Mega || (format == Automatic && m >= t.mib)) {
        x /= static_cast<float>(t.mib);
        unit = bits ? QStringLiteral("MBit") : QStringLiteral("MB");
        // Fewer decimals as the value grows: 1572864 bytes (1.5 MiB) is not above mib10, so "1.50
        // MB"; 200 MiB is above mib100, so "200 MB".
        decimals = m > t.mib100 ? 0 : m > t.mib10 ? 1 : 2;
    } else if (format == Kilo || (format == Automatic && m >= 1024)) {
        x /= 1024.0f;
        unit = bits ? QStringLiteral("KBit") : QStringLiteral("KB");
        decimals = 1;
    } else {
        unit = bits ? QStringLiteral("Bit") : QStringLiteral("B");
        decimals = 0;
    }
    if (precision >= 0)
        decimals = precision;

    // %L1 writes the number with the default locale's separators in fixed notation; the float is
    // widened to double for QString::arg.
    return QStringLiteral("%L1 %2").arg(static_cast<double>(x), 0, 'f', decimals).arg(unit);
}
