// The processor-miner page of a wallet view: starts and stops the built-in
// miner, sets its thread count and, every 1500 ms, shows the hash rates, the
// expected spacing of own blocks and the proof-of-work parameters of the block
// being mined next (stage, ancestor and rotation bytes, Keccak input sizes,
// the tip's word salad, the tip id's point and the RID IRAZI program).
//
//   MiningPage* page = new MiningPage(window);
//   page->attachWalletModel(model);        // the wallet the miner pays
//
// The page keeps no mining state: whether mining runs and with how many
// threads are the options "-gen" and "-genproclimit", changed only through
// SetGenerate (with no lock held, since it joins the miner threads).
//
// GUI thread only. A refresh tries cs_main once and skips the tick when a core
// thread holds it, so the page never waits for the chain.
#ifndef TOVALINE_QT_MININGPAGE_H
#define TOVALINE_QT_MININGPAGE_H

#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;
class WalletModel;

namespace Ui {
struct MiningPage {
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* label = nullptr;
    QLabel* labelNCores = nullptr;
    QSlider* sliderCores = nullptr;
    QLabel* labelYourHashrateCaption = nullptr;
    QLabel* labelYourHashrate = nullptr;
    QLabel* labelNethashrateCaption = nullptr;
    QLabel* labelNethashrate = nullptr;
    QLabel* labelNextBlockCaption = nullptr;
    QLabel* labelNextBlock = nullptr;
    QPushButton* pushSwitchMining = nullptr;
    QLabel* labelAddress = nullptr;
    QLabel* label_hashalgo = nullptr;
    QLabel* label_n2_caption = nullptr;
    QLabel* label_n3_caption = nullptr;
    QLabel* label_n5_caption = nullptr;
    QLabel* label_n7_caption = nullptr;
    QLabel* label_n2 = nullptr;
    QLabel* label_n3 = nullptr;
    QLabel* label_n5 = nullptr;
    QLabel* label_n7 = nullptr;
    QLabel* label_A_caption = nullptr;
    QLabel* label_B_caption = nullptr;
    QLabel* label_C_caption = nullptr;
    QLabel* label_parity_caption = nullptr;
    QLabel* label_A = nullptr;
    QLabel* label_B = nullptr;
    QLabel* label_C = nullptr;
    QLabel* label_parity = nullptr;
    QLabel* label_inputsize_1_caption = nullptr;
    QLabel* label_inputsize_2_caption = nullptr;
    QLabel* label_inputsize_1 = nullptr;
    QLabel* label_inputsize_2 = nullptr;
    QLabel* label_wordsalad_title = nullptr;
    QLabel* label_wordsalad = nullptr;
    QLabel* label_pepita_title = nullptr;
    QLabel* label_pepita_privkey = nullptr;
    QLabel* label_pepita_pubkey = nullptr;
    QLabel* label_rid_irazi = nullptr;
    QLabel* label_rid_irazi_strength = nullptr;
    QLabel* label_recent_instructions = nullptr;
    QLabel* label_recent_instructions_list = nullptr;

    void setupUi(QWidget* page);
    // The eight captions of the ancestor and rotation bytes.
    std::vector<QLabel*> byteCaptions() const;
};
} // namespace Ui

// The texts of one refresh. A band that does not reach a label leaves its
// optional empty: that label keeps its previous text.
struct MiningFigures {
    QString netHashRate;
    QString ownHashRate;
    QString spacing;
    QString stageLine;
    bool fByteCaptions = false;  // the eight captions of the ancestor and rotation bytes
    bool fKeccakCaptions = false;
    bool fRidIrazi = false;      // strength and recent instructions, captions included
    std::optional<QString> n2, n3, n5, n7, A, B, C, parity;
    std::optional<QString> inputSize1, inputSize2;
    std::optional<QString> saladTitle, salad;
    std::optional<QString> pepitaTitle, pepitaPrivKey, pepitaPubKey;
    std::optional<QString> ridIraziStrength, recentInstructions;
};

// "0 H/s" for 0, else the rate with two decimals and an SI prefix, as
// "123.46 MH/s".
[[nodiscard]] QString formatHashRate(int64_t nHashesPerSec);

// The expected time between own blocks for a target and an own rate: "∞"
// when either is not positive, "%1 years" above 2^32 - 1 seconds, else up to
// three units from the first that is not 0, each followed by a blank.
[[nodiscard]] QString FormatBlockSpacing(uint32_t nBits, int64_t nHashesPerSec);

// One RID IRAZI instruction word as text, as "INV.BYTES 28 6".
[[nodiscard]] QString FormatRidIraziInstruction(uint32_t nWord);

// "..." followed by "  -  (" entry ")" for the last five of the first
// nStrength words. REQUIRES: nStrength <= vWords.size().
[[nodiscard]] QString FormatRecentInstructions(const std::vector<uint32_t>& vWords, size_t nStrength);

// Every text of a refresh from the chain tip, with nOwnHashRate as the own
// rate. May grow the proof-of-work instruction cache. REQUIRES: cs_main held.
[[nodiscard]] MiningFigures ComputeMiningFigures(int64_t nOwnHashRate);

class MiningPage : public QWidget
{
    Q_OBJECT

public:
    explicit MiningPage(QWidget* parent = nullptr);
    ~MiningPage() override;

    void attachWalletModel(WalletModel* model) { walletModel = model; }

    // The refresh; skipped when cs_main is busy. Public so tests can tick.
    void timerEvent(QTimerEvent* event) override;

public slots:
    void changeNumberOfCores(int);
    void switchMining();

private:
    void refreshMinerControls();
    void restartMining(bool fGenerate);
    void showFigures(const MiningFigures& figures);

    Ui::MiningPage* ui;
    WalletModel* walletModel = nullptr;
    int nHardwareThreads;
};

#endif
