#pragma once

#include <QString>
#include <QtGlobal>

// Renders sizes for the download progress.
class StringFormat
{
public:
    // Fixed underlying types: callers may pass any value, which then falls back to the base unit
    // (format) or to bytes (notation).
    enum ByteCountFormat : int { Automatic = 0, Kilo = 1, Mega = 2, Giga = 3, Tera = 4 };
    enum BinaryNotation : int { Bits = 0, Bytes = 1 };

    // A count in 1024-based units, written in the default locale ("1.5 KB", "1,5 KB").
    // A negative precision chooses the decimals by size.
    static QString byteCount(const qint64 &count, ByteCountFormat format = Automatic,
                             BinaryNotation notation = Bytes, int precision = -1);

private:
    StringFormat() = delete;
};
