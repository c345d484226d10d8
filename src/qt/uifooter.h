// The painted strip along the bottom of the main window: four chain figures
// as small labels, the peer count as three LED digits and, while the node
// catches up, a progress bar with its status lines.
//
//   UIFooter* footer = new UIFooter(window);
//   footer->setProgressInfo({tr("Synchronizing with network...")}, 500, 1000, 100, BlockSourcePeers);
//
// GUI thread only. updateDataLabels reads the chain under cs_main, taken
// only by trying: when the lock is busy the figures keep their last texts.
#ifndef TOVALINE_QT_UIFOOTER_H
#define TOVALINE_QT_UIFOOTER_H

#include "clientmodel.h"

#include <QList>
#include <QPixmap>
#include <QStaticText>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>

class QLabel;

class UIFooter : public QWidget
{
    Q_OBJECT

public:
    explicit UIFooter(QWidget* parent = nullptr);

    // The value texts of the four figures.
    [[nodiscard]] static QString formatBlockCount(int nHeight);
    [[nodiscard]] static QString formatCoinSupply(int64_t nSupply);
    [[nodiscard]] static QString formatHashRate(int64_t nHashesPerSecond);
    [[nodiscard]] static QString formatDifficulty(double fDifficulty);
    // The image suffixes of the hundreds, tens and ones LEDs for n
    // connections: a digit, or "X" for an unlit position.
    [[nodiscard]] static std::array<QString, 3> ledDigits(int n);

    // What the painter shows (read by tests and the window).
    [[nodiscard]] bool isSyncing() const { return syncing; }
    [[nodiscard]] int connectionCount() const { return numConnections; }
    [[nodiscard]] int shownTotalBlocks() const { return totalBlocks; }
    [[nodiscard]] int progressBarWidth() const;
    [[nodiscard]] const QList<QLabel*>& labels() const { return dataLabels; }

public Q_SLOTS:
    void setNumConnections(int count);
    void setProgressInfo(const QStringList& texts, int count, int nTotalBlocks, int secs, BlockSource source);
    void updateDataLabels();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* addLabel(const QString& text, const QString& style);
    void layoutLabels();
    void setValueTexts(const QStringList& values);

    QList<QLabel*> dataLabels;
    int numConnections = 0;
    int blockCount = 0;
    int totalBlocks = 100000000;
    QStringList progressTexts;
    int secondsBehind = 0;
    bool syncing = true;
    BlockSource blockSource = BlockSourceNone;

    // Prepared once: the painter only draws.
    QFont paintFont;
    std::array<QPixmap, 11> ledImages; // 0-9, then the unlit "X"
    QList<QStaticText> progressStatic;
    int secondTextWidth = 0;
    QStaticText totalStatic;
    int totalTextWidth = 0;
    std::array<int, 3> ledShown{10, 10, 10}; // indices into ledImages
};

#endif
