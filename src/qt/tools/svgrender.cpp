// Build-time host tool: renders one SVG drawing to a PNG of a given size.
//   tovaline-svgrender <in.svg> <out.png> <width> <height>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Returns 2 for wrong arguments, 1 when the drawing cannot be read or the picture cannot be
// written, and 0 on success.
int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <in.svg> <out.png> <width> <height>\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    bool okWidth = false, okHeight = false;
    const int width = QString::fromLatin1(argv[3]).toInt(&okWidth);
    const int height = QString::fromLatin1(argv[4]).toInt(&okHeight);
    // toInt rejects trailing text, so "64px" fails here as 0 and -5 do.
    if (!okWidth || !okHeight || width <= 0 || height <= 0) {
        std::fprintf(stderr, "bad size %s x %s\n", argv[3], argv[4]);
        return 2;
    }
    QSvgRenderer renderer(input);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; what the drawing leaves uncovered must be cleared
    // first.
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    // The result is not checked here; if the directory cannot be made, the save below fails and
    // reports it.
    QDir().mkpath(QFileInfo(output).absolutePath());
    if (!image.save(output, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
