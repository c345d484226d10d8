// SplashScreen: the frameless window shown while the node starts inside the
// program: the splash image of the network and one line of progress.
#ifndef TOVALINE_QT_SPLASHSCREEN_H
#define TOVALINE_QT_SPLASHSCREEN_H

#include <QWidget>

class QLabel;

class SplashScreen : public QWidget
{
    Q_OBJECT

public:
    explicit SplashScreen(QWidget* parent = nullptr);

    // Replaces the progress line (the start-up sequence's messages).
    void setProgressText(const QString& text);
    QString progressText() const;

private:
    QLabel* imageLabel;
    QLabel* progressLabel;
};

#endif
