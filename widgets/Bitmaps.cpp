#include "widgets/Bitmaps.h"

#include <QString>

namespace widgets {

QImage LoadResourcePng(int resourceId) {
    QImage image(QStringLiteral(":/res/%1.png").arg(resourceId));
    return image;
}

QImage ReplaceBitmapColor(const QImage& source, ui::COLORREF from, ui::COLORREF to) {
    if (source.isNull()) return {};
    QImage result = source.convertToFormat(QImage::Format_RGB32);
    // A pixel of the 32-bit image is 0x??RRGGBB: the colour reference with red and blue exchanged.
    auto swap = [](ui::COLORREF c) -> quint32 { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); };
    const quint32 match = swap(from);
    const quint32 replacement = 0xFF000000u | swap(to);
    for (int y = result.height() - 1; y >= 0; --y) {
        auto* line = reinterpret_cast<quint32*>(result.scanLine(y));
        for (int x = result.width() - 1; x >= 0; --x)
            if ((line[x] & 0x00FFFFFFu) == match) line[x] = replacement;
    }
    return result;
}

}  // namespace widgets
