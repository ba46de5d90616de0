/*
 * Table-driven test of StringFormat::byteCount. Each row sets the default locale, then compares
 * the text produced for a count, a unit format, a bits or bytes notation and a precision. The rows
 * pin down where each unit starts, how many decimals each size gets, the extreme qint64 values,
 * fixed units, unknown enum values and locale separators. cleanup resets the locale to C, so a
 * row's locale does not leak into later test functions.
 */
#include "support/testisolation.h"
#include "utils/stringformat.h"

#include <QLocale>
#include <QtTest>

#include <limits>

namespace {
// Binary multiples: the rows show the KB, MB, GB and TB labels standing for powers of 1024.
constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
constexpr qint64 GiB = 1024 * MiB;
constexpr qint64 TiB = 1024 * GiB;
} // namespace

class TestStringFormat : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void byteCount_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("notation");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QString>("expected");

        const QString en = QStringLiteral("en_US");
        const QString de = QStringLiteral("de_DE");
        // Enums travel through the table as int and are cast back in byteCount, which lets rows
        // also pass values outside the enum.
        const int automatic = StringFormat::Automatic;
        const int bytes = StringFormat::Bytes;
        const int bits = StringFormat::Bits;

        auto row = [](const char *name, const QString &locale, qint64 count, int format,
                      int notation, int precision, const char *expected) {
            QTest::newRow(name) << locale << count << format << notation << precision
                                << QString::fromUtf8(expected);
        };

        // Below 1 KiB the count stays in whole bytes, with digit grouping.
        row("zero", en, 0, automatic, bytes, -1, "0 B");
        row("largest byte count stays in bytes with grouping", en, 1023, automatic, bytes, -1,
            "1,023 B");
        row("one KiB", en, KiB, automatic, bytes, -1, "1.0 KB");
        row("one and a half KiB", en, 1536, automatic, bytes, -1, "1.5 KB");
        row("one MiB less one byte stays in KB", en, MiB - 1, automatic, bytes, -1, "1,024.0 KB");
        // From 1 MiB up, the rows show two decimals up to and including 10, one decimal up to and
        // including 100, and none above. KB always keeps one decimal, as in "1,024.0 KB".
        row("one MiB", en, MiB, automatic, bytes, -1, "1.00 MB");
        row("exactly 10 MiB keeps two decimals", en, 10 * MiB, automatic, bytes, -1, "10.00 MB");
        row("50 MiB", en, 50 * MiB, automatic, bytes, -1, "50.0 MB");
        row("exactly 100 MiB keeps one decimal", en, 100 * MiB, automatic, bytes, -1, "100.0 MB");
        row("500 MiB", en, 500 * MiB, automatic, bytes, -1, "500 MB");
        // GiB - 1 shows as 1.00 GB: as the row name says, the value rounds up to one GiB in single
        // precision and so moves up to the next unit.
        row("one GiB less one byte rounds up in single precision", en, GiB - 1, automatic, bytes,
            -1, "1.00 GB");
        row("5 GiB", en, 5 * GiB, automatic, bytes, -1, "5.00 GB");
        row("50 GiB", en, 50 * GiB, automatic, bytes, -1, "50.0 GB");
        row("one TiB", en, TiB, automatic, bytes, -1, "1.00 TB");
        row("200 TiB", en, 200 * TiB, automatic, bytes, -1, "200 TB");
        row("negative count", en, -1536, automatic, bytes, -1, "-1.5 KB");

        // 2^63 - 1 bytes divided by 2^40 is about 2^23, which is 8,388,608 TB. In bits it is eight
        // times that, 2^26, which is 67,108,864 TBit.
        row("largest count", en, std::numeric_limits<qint64>::max(), automatic, bytes, -1,
            "8,388,608 TB");
        row("smallest count", en, std::numeric_limits<qint64>::min(), automatic, bytes, -1,
            "-8,388,608 TB");
        row("largest count in bits", en, std::numeric_limits<qint64>::max(), automatic, bits, -1,
            "67,108,864 TBit");

        // Bits are the count times 8 and also scale by 1024. 100 bytes is 800 Bit; 128 bytes is
        // 1024 bits, which is 1.0 KBit.
        row("bits below one KBit", en, 100, automatic, bits, -1, "800 Bit");
        row("bits reach KBit", en, 128, automatic, bits, -1, "1.0 KBit");
        row("bits of one MiB", en, MiB, automatic, bits, -1, "8.00 MBit");
        // Any notation other than 0 is treated like Bytes.
        row("any non-zero notation means bytes", en, 1536, automatic, 5, -1, "1.5 KB");

        row("fixed Mega for a small count", en, 100, StringFormat::Mega, bytes, -1, "0.00 MB");
        // A fixed unit skips the automatic choice: 5000 / 1024 = 4.88, which shows as 4.9 KB.
        row("fixed Kilo", en, 5000, StringFormat::Kilo, bytes, -1, "4.9 KB");
        row("fixed Giga", en, 3 * MiB, StringFormat::Giga, bytes, -1, "0.00 GB");
        row("fixed Tera", en, 15 * TiB, StringFormat::Tera, bytes, -1, "15.0 TB");
        // An unknown format shows the whole count in the base unit with grouping.
        row("unknown format shows the base unit", en, 100, 7, bytes, -1, "100 B");
        row("unknown format with a large count", en, 5 * MiB, 7, bytes, -1, "5,242,880 B");
        row("precision replaces the decimals", en, 1536, automatic, bytes, 3, "1.500 KB");
        // Precision replaces the default decimals: 1.5 KB with 0 decimals rounds to 2 KB.
        row("precision zero", en, 1536, automatic, bytes, 0, "2 KB");

        row("German decimal comma", de, 1536, automatic, bytes, -1, "1,5 KB");
        row("German digit grouping", de, 1023, automatic, bytes, -1, "1.023 B");
        row("German grouping and decimals", de, MiB - 1, automatic, bytes, -1, "1.024,0 KB");
        row("German megabytes", de, 50 * MiB, automatic, bytes, -1, "50,0 MB");
    }

    void byteCount()
    {
        QFETCH(QString, locale);
        QFETCH(qint64, count);
        QFETCH(int, format);
        QFETCH(int, notation);
        QFETCH(int, precision);
        QFETCH(QString, expected);

        QLocale::setDefault(QLocale(locale));
        QCOMPARE(StringFormat::byteCount(count, static_cast<StringFormat::ByteCountFormat>(format),
                                         static_cast<StringFormat::BinaryNotation>(notation),
                                         precision),
                 expected);
    }
};

INSTALLER_TEST_GUILESS_MAIN(TestStringFormat)
#include "tst_stringformat.moc"
