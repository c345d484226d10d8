/*
 * Lays out the miner page, turns the chain tip and the miner's own rate into texts, and passes
 * button and slider changes on to the built-in miner. A timer tick reads the own rate, tries
 * cs_main and, if it gets it, runs ComputeMiningFigures and then showFigures, so computing never
 * touches a widget and showing never reads the chain. MiningFigures is the only link between the
 * two halves. User changes take the other path: both slots end in restartMining, which stores the
 * thread count, calls SetGenerate and rereads the options into the controls. Heights compared with
 * the POW_* limits are those of the next block, tip + 1, unless a name says tip.
 */
#include "qt/miningpage.h"

#include "qt/walletmodel.h"

#include "base58.h"
#include "bignum.h"
#include "chain.h"
#include "miner.h"
#include "pow.h"
#include "rpcmining.h"
#include "rpcwordsalad.h"
#include "sync.h"
#include "util.h"
#include "wallet.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

namespace {

constexpr int REFRESH_MS = 1500;
constexpr int NETWORK_RATE_BLOCKS = 120;
// The caption "5 most recent instructions:" in setupUi spells this number out, so the two have to
// change together.
constexpr size_t RECENT_INSTRUCTIONS = 5;
constexpr int COMPACT_SPACING = 2;
const QString INFINITY_SIGN = QString(QChar(0x221E));

// The page is the label's parent and so deletes it; the pointers kept in Ui::MiningPage own
// nothing.
QLabel* NewLabel(QWidget* page, const char* pszName, const QString& text = QString())
{
    auto* label = new QLabel(text, page);
    label->setObjectName(pszName);
    return label;
}

// A label the page fills with figures and core data: shown as it is.
QLabel* NewValueLabel(QWidget* page, const char* pszName, const QString& text = QString())
{
    QLabel* label = NewLabel(page, pszName, text);
    // A QLabel otherwise guesses from the text whether it is rich text, so a value containing
    // markup would be rendered instead of printed.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The text format stays at QLabel's default here, so a bold label that is filled at run time has
// to be set to plain text by the caller.
QLabel* NewBoldLabel(QWidget* page, const char* pszName, const QString& text)
{
    QLabel* label = NewLabel(page, pszName, text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The layout that receives the item through addItem owns it.
QSpacerItem* HorizontalStretch() { return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); }

QSpacerItem* VerticalGap() { return new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed); }

// The row has no parent yet: the caller must add it to a layout, which then owns it. The minimum
// width of 150 lines up the values of rows stacked on each other, as long as no caption is wider.
QHBoxLayout* CaptionRow(QLabel* caption, QLabel* value)
{
    auto* row = new QHBoxLayout();
    caption->setMinimumWidth(150);
    row->addWidget(caption);
    row->addWidget(value);
    row->addItem(HorizontalStretch());
    return row;
}

QString Decimal(int64_t n) { return QString::number(n); }

// The name of the proof-of-work stage of a height; each extends the one before.
const char* StageName(uint32_t nHeight)
{
    // Tested from the highest limit down, so the first match is the latest stage reached. A new
    // stage belongs at the top; below an older one it would never be returned.
    if (nHeight >= POW_ALGO_COMPOSER_ENGINE_LIGHT_HEIGHT)
        return "SpreadDoubleKetchupPrimeGradeABeefStickyPuffyCheeseSomethingSomethingWordSaladSenoritaBonitaPepita"
               "-AlgoComposerEngineLight";
    if (nHeight >= POW_SENORITA_BONITA_PEPITA_HEIGHT)
        return "SpreadDoubleKetchupPrimeGradeABeefStickyPuffyCheeseSomethingSomethingWordSaladSenoritaBonitaPepita";
    if (nHeight >= POW_WORD_SALAD_HEIGHT)
        return "SpreadDoubleKetchupPrimeGradeABeefStickyPuffyCheeseSomethingSomethingWordSalad";
    if (nHeight >= POW_STICKY_PUFFY_CHEESE_HEIGHT)
        return "SpreadDoubleKetchupPrimeGradeABeefStickyPuffyCheese";
    if (nHeight >= POW_PRIME_GRADE_A_BEEF_HEIGHT)
        return "SpreadDoubleKetchupPrimeGradeABeef";
    return "SpreadDoubleKetchup";
}

QString StageLine(uint32_t nHeight)
{
    return QStringLiteral("mining block with height ") + QString::number(nHeight) + QStringLiteral(" using ") +
           QLatin1String(StageName(nHeight));
}

QString Hex(const uint256& value) { return QString::fromLatin1(value.ToHex().c_str()); }

// "185 + " or "64 + " or "185 + 32 + " followed by a byte count.
QString InputSize(const char* pszFixed, int64_t nBytes) { return QLatin1String(pszFixed) + QString::number(nBytes); }

// The expected seconds between own blocks: 2^256 / (target * rate).
// REQUIRES: target and rate positive.
CBigNum SpacingSeconds(const CBigNum& target, int64_t nHashesPerSec)
{
    // Built once and reused by later calls. The quotient is truncated: a target of 2^224 at 2^20
    // hashes per second gives 2^256 / 2^244 = 4096 seconds, and a product above 2^256 gives 0.
    static const CBigNum TWO_POW_256 = CBigNum(1) << 256;
    return TWO_POW_256 / (target * CBigNum(nHashesPerSec));
}

// Splits the seconds from the largest unit down and prints three units starting at the first that
// is not 0. For example 90061 gives counts 0, 0, 1, 1, 1, 1 and so "1 day 1 hour 1 minute ", with
// the last second dropped.
QString SpacingInUnits(uint32_t nSeconds)
{
    // A year is 365.2425 days and a month a twelfth of that. The order from large to small
    // matters, since each step divides what the one before left over.
    static const struct {
        uint32_t nSeconds;
        const char* pszName;
    } units[] = {{31556952, " year"}, {2629746, " month"}, {86400, " day"},
                 {3600, " hour"},     {60, " minute"},     {1, " second"}};
    constexpr size_t UNITS_SHOWN = 3;
    uint32_t counts[std::size(units)];
    for (size_t i = 0; i < std::size(units); ++i) {
        counts[i] = nSeconds / units[i].nSeconds;
        nSeconds %= units[i].nSeconds;
    }
    // For 0 seconds nothing is found, first equals the number of units, the loop below does not
    // run and the text is empty.
    const size_t first = std::find_if(std::begin(counts), std::end(counts), [](uint32_t n) { return n != 0; }) - counts;
    QString text;
    // Zeros after the first unit are still printed: 86405 gives "1 day 0 hours 0 minutes ". The
    // upper bound stops the run at seconds when fewer than three units are left.
    for (size_t i = first; i < std::min(first + UNITS_SHOWN, std::size(units)); ++i)
        text += QString::number(counts[i]) + QLatin1String(units[i].pszName) +
                QLatin1String(counts[i] != 1 ? "s " : " ");
    return text;
}

// The instruction words of the block being mined at nHeight, from the proof
// of work's own cache, grown the way the miner grows it for that block when
// it is short. Empty when the main chain cannot give them.
// REQUIRES: cs_main held; a tip; nHeight = tip height + 1 >= 555555.
std::vector<uint32_t> NextBlockInstructionWords(uint32_t nHeight)
{
    // The number of words the block at nHeight needs; the cache may already hold more, and only
    // this many are handed out.
    const size_t nNeeded = AceLightStrength(nHeight);
    if (vAceLightInstructions.size() < nNeeded) {
        CPoWContext ctx;
        (void)PreparePoWContext(pindexTip->GetBlockHash(), nHeight, ctx);
    }
    // The result of PreparePoWContext is ignored because the size of the cache decides: if it is
    // still short, the copy below would run past its end.
    if (vAceLightInstructions.size() < nNeeded)
        return {};
    // A copy, so later growth of the shared cache cannot invalidate what the caller holds.
    return std::vector<uint32_t>(vAceLightInstructions.begin(), vAceLightInstructions.begin() + nNeeded);
}

// Ancestor and rotation bytes of the block being mined on the tip.
void AddAncestorBytes(const uint256& hashTip, uint32_t nHeight, MiningFigures& f)
{
    f.fByteCaptions = true;
    const uint32_t nLow = GetAncestorLowBytes(hashTip);
    f.n2 = Decimal(nLow & 0xFF);
    f.n3 = Decimal((nLow >> 8) & 0xFF);
    f.n5 = Decimal((nLow >> 16) & 0xFF);
    f.n7 = Decimal((nLow >> 24) & 0xFF);
    // Only the lowest three bytes are shown, as A, B and C; whatever lies above them is dropped by
    // the masks.
    const uint32_t nRotation = static_cast<uint32_t>(GetPowAncestorBytes(hashTip));
    f.A = Decimal(nRotation & 0xFF);
    f.B = Decimal((nRotation >> 8) & 0xFF);
    f.C = Decimal((nRotation >> 16) & 0xFF);
    f.parity = nHeight % 2 != 0 ? QStringLiteral("odd") : QStringLiteral("even");
    // Set here and not in the Keccak band, since the byte band begins earlier and the captions
    // must stay hidden until the later height.
    f.fKeccakCaptions = nHeight >= POW_STICKY_PUFFY_CHEESE_HEIGHT;
}

// The word salad of the tip block, rebuilt from its index entry.
// REQUIRES: cs_main held; tip height >= 300000.
void AddTipWordSalad(MiningFigures& f)
{
    std::string strSalad;
    // On failure title and salad both stay unset, so the page keeps the previous pair and never
    // shows a new title over an old salad.
    if (!BuildHeaderWordSalad(pindexTip->GetBlockHeader(), strSalad))
        return;
    f.saladTitle = QStringLiteral("Block #") + QString::number(pindexTip->nHeight) + QStringLiteral(" wordsalad:");
    f.salad = QString::fromUtf8(strSalad.data(), static_cast<int>(strSalad.size()));
}

void AddRidIrazi(uint32_t nHeight, MiningFigures& f)
{
    // Set before the words are known, so the captions appear even when the cache cannot supply
    // them; the value labels then keep the text they had.
    f.fRidIrazi = true;
    const std::vector<uint32_t> vWords = NextBlockInstructionWords(nHeight);
    if (vWords.empty())
        return;
    // The tip block's program, or at 555554 the next block's first word.
    const uint32_t nTipHeight = nHeight - 1;
    // The words were fetched for nHeight but the strength is that of the tip, so this relies on
    // AceLightStrength not falling from one height to the next. FormatRecentInstructions reads up
    // to nStrength words without checking.
    const size_t nStrength = nTipHeight >= POW_ALGO_COMPOSER_ENGINE_LIGHT_HEIGHT ? AceLightStrength(nTipHeight) : 1;
    f.ridIraziStrength = Decimal(static_cast<int64_t>(nStrength));
    f.recentInstructions = FormatRecentInstructions(vWords, nStrength);
}

} // namespace

QString formatHashRate(int64_t nHashesPerSec)
{
    if (nHashesPerSec <= 0)
        return "0 H/s";
    static const char PREFIXES[] = " kMGTPEZY";
    // The divisor is ln 1000, so p counts whole powers of a thousand. For 123456789 the quotient
    // is about 2.7, p is 2, the scaled value 123.456789 and the result "123.46 MH/s".
    const int p = static_cast<int>(std::floor(std::log(static_cast<double>(nHashesPerSec)) / 6.907755278982137));
    const float s = static_cast<float>(static_cast<double>(nHashesPerSec) * std::pow(1000.0, -p));
    // Below 1000 p is 0 and no prefix is added; the blank at index 0 of PREFIXES only keeps the
    // letters lined up with p.
    const QString prefix = p >= 1 && p <= 8 ? QString(QLatin1Char(PREFIXES[p])) : QString();
    return QString::number(static_cast<double>(s), 'f', 2) + QLatin1Char(' ') + prefix + QLatin1String("H/s");
}

QString FormatBlockSpacing(uint32_t nBits, int64_t nHashesPerSec)
{
    CBigNum target;
    target.SetFromCompact(nBits);
    // Keeps the division in SpacingSeconds from a zero divisor and from a negative result.
    if (nHashesPerSec <= 0 || target.IsZero() || target.IsNegative())
        return INFINITY_SIGN;
    const CBigNum seconds = SpacingSeconds(target, nHashesPerSec);
    static const CBigNum MAX_UNIT_SECONDS(uint32_t{0xFFFFFFFF});
    // Compared while still a big number, because the cast to 32 bits below would wrap. 2^33
    // seconds take this branch and give "272 years", with the fraction cut off.
    if (seconds > MAX_UNIT_SECONDS)
        return QString::fromStdString((seconds / CBigNum(31556952)).ToString()) + QLatin1String(" years");
    return SpacingInUnits(static_cast<uint32_t>(seconds.GetInt64()));
}

QString FormatRidIraziInstruction(uint32_t nWord)
{
    static const char* const BYTE_OPS[] = {"SWAP.BYTES ", "ROTL.BYTES ", "ROTR.BYTES ", "INV.BYTES ",
                                           nullptr,       nullptr,       nullptr,       "REV.BYTES "};
    static const char* const BIT_OPS[] = {"SET.BIT ", "UNSET.BIT ", "INV.BIT "};
    // Bits 5 to 7 of the lowest byte pick the operation and the next two bytes are its operands.
    // 0x00062860 gives operation 3 with 0x28 and 6, so "INV.BYTES 28 6" for a register longer than
    // 0x28 bytes. Operands are printed in hexadecimal without a prefix.
    const uint32_t op = (nWord >> 5) & 7;
    const uint32_t nByte1 = (nWord >> 8) & 0xFF;
    const uint32_t nByte2 = (nWord >> 16) & 0xFF;
    if (BYTE_OPS[op] != nullptr)
        return QLatin1String(BYTE_OPS[op]) + QString::number(nByte1 % RID_IRAZI_REGISTER_SIZE, 16) + QLatin1Char(' ') +
               QString::number(nByte2 % RID_IRAZI_REGISTER_SIZE, 16);
    // Operations 4 to 6 are the null entries of BYTE_OPS, so op - 4 stays within BIT_OPS. They
    // take one bit index made of both bytes, the first one high: 1 and 2 make 258, printed as
    // "102" if the register has more than 258 bits.
    const uint32_t nBit = (nByte1 * 256 + nByte2) % static_cast<uint32_t>(RID_IRAZI_REGISTER_SIZE * 8);
    return QLatin1String(BIT_OPS[op - 4]) + QString::number(nBit, 16);
}

QString FormatRecentInstructions(const std::vector<uint32_t>& vWords, size_t nStrength)
{
    QString text = "...";
    // The comparison comes before the subtraction because size_t would wrap for short programs. A
    // strength of 8 prints indices 3 to 7, a strength of 1 just index 0.
    for (size_t i = nStrength > RECENT_INSTRUCTIONS ? nStrength - RECENT_INSTRUCTIONS : 0; i < nStrength; ++i)
        text += QLatin1String("  -  (") + FormatRidIraziInstruction(vWords[i]) + QLatin1Char(')');
    return text;
}

// The bands build on each other: each early return leaves the later fields unset, and a higher
// band may overwrite a field of a lower one. The order of the height tests therefore has to follow
// the order of the limits.
MiningFigures ComputeMiningFigures(int64_t nOwnHashRate)
{
    MiningFigures f;
    f.netHashRate = formatHashRate(EstimateNetworkHashRate(NETWORK_RATE_BLOCKS, -1));
    f.ownHashRate = formatHashRate(nOwnHashRate);
    // The difficulty is taken from the tip's own nBits, while the stage and the bytes below are
    // for the block after it.
    f.spacing = pindexTip != nullptr ? FormatBlockSpacing(pindexTip->nBits, nOwnHashRate) : INFINITY_SIGN;
    const uint32_t nHeight = static_cast<uint32_t>(nBestHeight + 1);
    f.stageLine = StageLine(nHeight);
    // Without a tip the page still gets both rates, the infinity sign and the stage line.
    if (pindexTip == nullptr || nHeight < POW_PRIME_GRADE_A_BEEF_HEIGHT)
        return f;
    const uint256 hashTip = pindexTip->GetBlockHash();
    AddAncestorBytes(hashTip, nHeight, f);
    if (nHeight < POW_STICKY_PUFFY_CHEESE_HEIGHT)
        return f;
    const int64_t nStretch = StretchBytes(nHeight);
    // The 64 bytes are divided between the two Keccak inputs: if the stretch were 20, the first
    // would read "185 + 20" and the second "64 + 44", with a different fixed part in later bands.
    f.inputSize1 = InputSize("185 + ", nStretch);
    if (nHeight < POW_WORD_SALAD_HEIGHT) {
        f.inputSize2 = InputSize("64 + ", 64 - nStretch);
        return f;
    }
    f.inputSize2 = InputSize("185 + ", 64 - nStretch);
    // At exactly this height the tip is still one block below the first word salad, so there is
    // none to rebuild yet.
    if (nHeight == POW_WORD_SALAD_HEIGHT)
        return f;
    AddTipWordSalad(f);
    if (nHeight < POW_SENORITA_BONITA_PEPITA_HEIGHT)
        return f;
    f.inputSize2 = InputSize("185 + 32 + ", 64 - nStretch);
    f.pepitaTitle = QStringLiteral("hashPrevBlock keypair:");
    // Both values derive from the tip's block hash, which is public chain data; no wallet key is
    // involved.
    f.pepitaPrivKey = Hex(hashTip);
    f.pepitaPubKey = Hex(HashToCompressedPoint(hashTip));
    if (nHeight < POW_ALGO_COMPOSER_ENGINE_LIGHT_HEIGHT)
        return f;
    AddRidIrazi(nHeight, f);
    return f;
}

// Rows are added from top to bottom in display order. Widgets become children of the page, and
// nested layouts are owned by the layout they are added to.
void Ui::MiningPage::setupUi(QWidget* page)
{
    page->setObjectName("MiningPage");
    // The leading :: is needed: inside this struct plain MiningPage means Ui::MiningPage, which
    // has no tr.
    page->setWindowTitle(::MiningPage::tr("Form"));
    page->resize(938, 522);
    page->setMinimumHeight(522);
    verticalLayout = new QVBoxLayout(page);
    verticalLayout->setObjectName("verticalLayout");
    // Every row of the last band fits the page's design height.
    verticalLayout->setSpacing(COMPACT_SPACING);

    // Thread count, rates and spacing.
    auto* figuresRow = new QHBoxLayout();
    auto* figures = new QGridLayout();
    figures->setVerticalSpacing(COMPACT_SPACING);
    label = NewLabel(page, "label", ::MiningPage::tr("Number of threads to use:"));
    figures->addWidget(label, 0, 0);
    auto* cores = new QHBoxLayout();
    // The texts given here are placeholders. The constructor replaces the thread count at once,
    // and the first refresh that gets the lock replaces the rates and the spacing.
    labelNCores = NewValueLabel(page, "labelNCores", "4");
    labelNCores->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cores->addWidget(labelNCores);
    sliderCores = new QSlider(Qt::Horizontal, page);
    sliderCores->setObjectName("sliderCores");
    sliderCores->setMinimumWidth(250);
    cores->addWidget(sliderCores);
    figures->addLayout(cores, 0, 1);
    labelYourHashrateCaption =
        NewLabel(page, "labelYourHashrateCaption", ::MiningPage::tr("Your hashrate (built-in miner):"));
    labelYourHashrate = NewValueLabel(page, "labelYourHashrate", "0");
    labelNethashrateCaption = NewLabel(page, "labelNethashrateCaption", ::MiningPage::tr("Network hashrate:"));
    labelNethashrate = NewValueLabel(page, "labelNethashrate", "?");
    labelNextBlockCaption =
        NewLabel(page, "labelNextBlockCaption", ::MiningPage::tr("Average spacing between your blocks:"));
    labelNextBlock = NewValueLabel(page, "labelNextBlock", INFINITY_SIGN);
    figures->addWidget(labelYourHashrateCaption, 1, 0);
    figures->addWidget(labelYourHashrate, 1, 1);
    figures->addWidget(labelNethashrateCaption, 2, 0);
    figures->addWidget(labelNethashrate, 2, 1);
    figures->addWidget(labelNextBlockCaption, 3, 0);
    figures->addWidget(labelNextBlock, 3, 1);
    figuresRow->addLayout(figures);
    figuresRow->addItem(HorizontalStretch());
    verticalLayout->addLayout(figuresRow);

    auto* buttonRow = new QHBoxLayout();
    pushSwitchMining = new QPushButton(::MiningPage::tr("Start mining"), page);
    pushSwitchMining->setObjectName("pushSwitchMining");
    buttonRow->addWidget(pushSwitchMining);
    buttonRow->addItem(HorizontalStretch());
    verticalLayout->addLayout(buttonRow);

    labelAddress = NewValueLabel(page, "labelAddress");
    labelAddress->setMinimumHeight(20);
    verticalLayout->addWidget(labelAddress);
    label_hashalgo = NewValueLabel(page, "label_hashalgo");
    label_hashalgo->setMinimumHeight(20);
    label_hashalgo->setWordWrap(true); // the last stage's name is wider than the page
    verticalLayout->addWidget(label_hashalgo);

    // Ancestor bytes beside rotation bytes.
    auto* bytesRow = new QHBoxLayout();
    auto* ancestors = new QGridLayout();
    ancestors->setVerticalSpacing(COMPACT_SPACING);
    label_n2_caption = NewBoldLabel(page, "label_n2_caption", ::MiningPage::tr("First Byte (n-2):"));
    label_n2_caption->setFixedWidth(100);
    label_n3_caption = NewBoldLabel(page, "label_n3_caption", ::MiningPage::tr("First Byte (n-3):"));
    label_n5_caption = NewBoldLabel(page, "label_n5_caption", ::MiningPage::tr("First Byte (n-5):"));
    label_n7_caption = NewBoldLabel(page, "label_n7_caption", ::MiningPage::tr("First Byte (n-7):"));
    label_n2 = NewValueLabel(page, "label_n2");
    label_n2->setFixedWidth(100);
    label_n3 = NewValueLabel(page, "label_n3");
    label_n5 = NewValueLabel(page, "label_n5");
    label_n7 = NewValueLabel(page, "label_n7");
    auto* rotations = new QGridLayout();
    rotations->setVerticalSpacing(COMPACT_SPACING);
    label_A_caption = NewBoldLabel(page, "label_A_caption", ::MiningPage::tr("A (ROTL):"));
    label_A_caption->setFixedWidth(80);
    label_B_caption = NewBoldLabel(page, "label_B_caption", ::MiningPage::tr("B (ROTR):"));
    label_C_caption = NewBoldLabel(page, "label_C_caption", ::MiningPage::tr("C (Filler):"));
    label_parity_caption = NewBoldLabel(page, "label_parity_caption", ::MiningPage::tr("Parity:"));
    label_A = NewValueLabel(page, "label_A");
    label_A->setFixedWidth(100);
    label_B = NewValueLabel(page, "label_B");
    label_C = NewValueLabel(page, "label_C");
    label_parity = NewValueLabel(page, "label_parity");
    // Caption and value pairs in row order. Both tables need exactly the four rows that the loop
    // below walks.
    const std::pair<QLabel*, QLabel*> ancestorRows[] = {
        {label_n2_caption, label_n2}, {label_n3_caption, label_n3}, {label_n5_caption, label_n5}, {label_n7_caption, label_n7}};
    const std::pair<QLabel*, QLabel*> rotationRows[] = {
        {label_A_caption, label_A}, {label_B_caption, label_B}, {label_C_caption, label_C}, {label_parity_caption, label_parity}};
    for (int row = 0; row < 4; ++row) {
        ancestors->addWidget(ancestorRows[row].first, row, 0);
        ancestors->addWidget(ancestorRows[row].second, row, 1);
        rotations->addWidget(rotationRows[row].first, row, 0);
        rotations->addWidget(rotationRows[row].second, row, 1);
    }
    bytesRow->addLayout(ancestors);
    bytesRow->addLayout(rotations);
    bytesRow->addItem(HorizontalStretch());
    verticalLayout->addLayout(bytesRow);
    verticalLayout->addItem(VerticalGap());

    auto* keccakRow = new QHBoxLayout();
    auto* keccak = new QGridLayout();
    keccak->setVerticalSpacing(COMPACT_SPACING);
    label_inputsize_1_caption = NewBoldLabel(page, "label_inputsize_1_caption", ::MiningPage::tr("Keccak 1 - Inputsize:"));
    label_inputsize_2_caption = NewBoldLabel(page, "label_inputsize_2_caption", ::MiningPage::tr("Keccak 2 - Inputsize:"));
    label_inputsize_1 = NewValueLabel(page, "label_inputsize_1");
    label_inputsize_2 = NewValueLabel(page, "label_inputsize_2");
    for (QLabel* fixed : {label_inputsize_1_caption, label_inputsize_2_caption})
        fixed->setFixedWidth(150);
    for (QLabel* fixed : {label_inputsize_1, label_inputsize_2})
        fixed->setFixedWidth(100);
    keccak->addWidget(label_inputsize_1_caption, 0, 0);
    keccak->addWidget(label_inputsize_1, 0, 1);
    keccak->addWidget(label_inputsize_2_caption, 1, 0);
    keccak->addWidget(label_inputsize_2, 1, 1);
    keccakRow->addLayout(keccak);
    keccakRow->addItem(HorizontalStretch());
    verticalLayout->addLayout(keccakRow);

    verticalLayout->addItem(VerticalGap());
    label_wordsalad_title = NewBoldLabel(page, "label_wordsalad_title", QString());
    // Needed because NewBoldLabel leaves the format alone and this title is filled from
    // MiningFigures.
    label_wordsalad_title->setTextFormat(Qt::PlainText);
    label_wordsalad = NewValueLabel(page, "label_wordsalad");
    label_wordsalad->setWordWrap(true);
    verticalLayout->addWidget(label_wordsalad_title);
    verticalLayout->addWidget(label_wordsalad);

    verticalLayout->addItem(VerticalGap());
    label_pepita_title = NewBoldLabel(page, "label_pepita_title", QString());
    label_pepita_title->setTextFormat(Qt::PlainText);
    label_pepita_privkey = NewValueLabel(page, "label_pepita_privkey");
    label_pepita_pubkey = NewValueLabel(page, "label_pepita_pubkey");
    verticalLayout->addWidget(label_pepita_title);
    verticalLayout->addWidget(label_pepita_privkey);
    verticalLayout->addWidget(label_pepita_pubkey);

    verticalLayout->addItem(VerticalGap());
    label_rid_irazi = NewBoldLabel(page, "label_rid_irazi", ::MiningPage::tr("RID IRAZI STRENGTH: "));
    label_rid_irazi_strength = NewValueLabel(page, "label_rid_irazi_strength");
    verticalLayout->addLayout(CaptionRow(label_rid_irazi, label_rid_irazi_strength));
    label_recent_instructions =
        NewLabel(page, "label_recent_instructions", ::MiningPage::tr("5 most recent instructions:"));
    label_recent_instructions_list = NewValueLabel(page, "label_recent_instructions_list");
    verticalLayout->addLayout(CaptionRow(label_recent_instructions, label_recent_instructions_list));
    // Takes up the spare height, so the rows above stay together at the top when the window grows.
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

std::vector<QLabel*> Ui::MiningPage::byteCaptions() const
{
    return {label_n2_caption, label_n3_caption, label_n5_caption,     label_n7_caption,
            label_A_caption,  label_B_caption,  label_C_caption, label_parity_caption};
}

// Sets the controls from the options before connecting them, then starts the timer.
// hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1.
MiningPage::MiningPage(QWidget* parent)
    : QWidget(parent), ui(new Ui::MiningPage),
      nHardwareThreads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
{
    ui->setupUi(this);
    int64_t nThreads = GetIntOption("-genproclimit", -1);
    // A negative limit, also the default, means all hardware threads.
    if (nThreads < 0)
        nThreads = nHardwareThreads;

    // The option is wiped once the key is read, so the key is asked of the miner.
    const CKey key = GetMiningKey();
    // Without a valid key the address line stays empty.
    if (key.IsValid()) {
        const CSarvexAddress address(key.GetPubKey().ComputeKeyId());
        ui->labelAddress->setText(QString("All mined coins will go to %1").arg(QString::fromStdString(address.ToString())));
    }

    ui->sliderCores->setRange(0, nHardwareThreads);
    // The slider is capped at the hardware threads but the label is not: with 8 hardware threads
    // and a limit of 12 the slider stands at 8 and the label says 12. The value is set before the
    // connect below, since valueChanged would otherwise restart the miner while the page is being
    // built.
    ui->sliderCores->setValue(static_cast<int>(std::min<int64_t>(nThreads, nHardwareThreads)));
    ui->labelNCores->setText(Decimal(nThreads));
    connect(ui->sliderCores, &QSlider::valueChanged, this, &MiningPage::changeNumberOfCores);
    connect(ui->pushSwitchMining, &QPushButton::clicked, this, &MiningPage::switchMining);
    refreshMinerControls();
    startTimer(REFRESH_MS, Qt::CoarseTimer);
}

// Frees only the struct of pointers; the widgets are children of the page and go with the QWidget
// base.
MiningPage::~MiningPage() { delete ui; }

// Shows what the options say after a change, not what was asked for. It leaves the slider where it
// is, so it cannot trigger valueChanged and another restart.
void MiningPage::refreshMinerControls()
{
    int64_t nThreads = GetIntOption("-genproclimit", -1);
    if (nThreads < 0)
        nThreads = nHardwareThreads;
    ui->labelNCores->setText(Decimal(nThreads));
    ui->pushSwitchMining->setText(GetBoolOption("-gen", false) ? tr("Stop mining") : tr("Start mining"));
}

void MiningPage::restartMining(bool fGenerate)
{
    const int nThreads = ui->sliderCores->value();
    // Stored before refreshMinerControls runs, because that reads the count back from this option.
    SetOption("-genproclimit", std::to_string(nThreads));
    // Null until attachWalletModel has been called with a model; the null is then passed on to
    // SetGenerate.
    CWallet* pwallet = walletModel != nullptr ? walletModel->wallet() : nullptr;
    // Joins the miner threads, which take cs_main: no lock may be held here.
    SetGenerate(fGenerate, nThreads, pwallet);
    refreshMinerControls();
}

// The argument is unused because restartMining reads the slider itself. Passing the current "-gen"
// keeps a stopped miner stopped and restarts a running one with the new count.
void MiningPage::changeNumberOfCores(int) { restartMining(GetBoolOption("-gen", false)); }

void MiningPage::switchMining() { restartMining(!GetBoolOption("-gen", false)); }

void MiningPage::timerEvent(QTimerEvent*)
{
    // Read before the lock is tried. With mining off the rate is 0, which shows as "0 H/s" and an
    // infinite spacing.
    const int64_t nOwnHashRate = GetBoolOption("-gen", false) ? GetMinerHashesPerSec() : 0;
    SCOPED_TRY_LOCK(cs_main, lockMain);
    if (!lockMain.OwnsLock())
        return;
    // The lock stays held until the function returns, as ComputeMiningFigures reads the tip and
    // the instruction cache.
    showFigures(ComputeMiningFigures(nOwnHashRate));
}

// Visibility follows the flags on each refresh, while texts change only where a value is present.
// Value labels outside the RID IRAZI group are not hidden, so after a fall to a lower band they
// keep their last text.
void MiningPage::showFigures(const MiningFigures& f)
{
    ui->labelNethashrate->setText(f.netHashRate);
    ui->labelYourHashrate->setText(f.ownHashRate);
    ui->labelNextBlock->setText(f.spacing);
    ui->label_hashalgo->setText(f.stageLine);
    for (QLabel* caption : ui->byteCaptions())
        caption->setVisible(f.fByteCaptions);
    ui->label_inputsize_1_caption->setVisible(f.fKeccakCaptions);
    ui->label_inputsize_2_caption->setVisible(f.fKeccakCaptions);
    for (QLabel* ridIrazi : {ui->label_rid_irazi, ui->label_rid_irazi_strength, ui->label_recent_instructions,
                             ui->label_recent_instructions_list})
        ridIrazi->setVisible(f.fRidIrazi);
    // Pointers into f, valid only during this call. A new optional field of MiningFigures needs an
    // entry here to be shown.
    const std::pair<QLabel*, const std::optional<QString>*> values[] = {
        {ui->label_n2, &f.n2},
        {ui->label_n3, &f.n3},
        {ui->label_n5, &f.n5},
        {ui->label_n7, &f.n7},
        {ui->label_A, &f.A},
        {ui->label_B, &f.B},
        {ui->label_C, &f.C},
        {ui->label_parity, &f.parity},
        {ui->label_inputsize_1, &f.inputSize1},
        {ui->label_inputsize_2, &f.inputSize2},
        {ui->label_wordsalad_title, &f.saladTitle},
        {ui->label_wordsalad, &f.salad},
        {ui->label_pepita_title, &f.pepitaTitle},
        {ui->label_pepita_privkey, &f.pepitaPrivKey},
        {ui->label_pepita_pubkey, &f.pepitaPubKey},
        {ui->label_rid_irazi_strength, &f.ridIraziStrength},
        {ui->label_recent_instructions_list, &f.recentInstructions},
    };
    for (const auto& [label, value] : values) {
        if (value->has_value())
            label->setText(**value);
    }
}
