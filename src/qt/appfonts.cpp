/*
 * Registers the embedded font files with Qt and builds the Open Sans font at a given weight and
 * pixel size, which finds its face by name once registration has run.
 */
#include "appfonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>

QFont OpenSansFont(int nWeight, int nPixelSize)
{
    QFont font(QStringLiteral("Open Sans"));
    font.setWeight(nWeight);
    font.setPixelSize(nPixelSize);
    return font;
}

bool RegisterAppFonts()
{
    static const char* const fontResources[] = {
        ":/fonts/OpenSans-Regular.ttf", ":/fonts/OpenSans-Semibold.ttf", ":/fonts/OpenSans-Bold.ttf",
        ":/fonts/OpenSans-Light.ttf",   ":/fonts/LeagueSpartan-Regular.otf", ":/fonts/LeagueSpartan-Bold.otf",
    };
    bool allLoaded = true;
    // &= does not short-circuit, so a font that fails to load does not stop the rest.
    for (const char* resource : fontResources)
        allLoaded &= QFontDatabase::addApplicationFont(QString::fromLatin1(resource)) >= 0;
    // No package ships "St Charles"; League Spartan is the nearest free face.
    QFont::insertSubstitution(QStringLiteral("St Charles"), QStringLiteral("League Spartan"));
    return allLoaded;
}
