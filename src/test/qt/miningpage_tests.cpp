// The mining page: its text rules as tables, the page at every band edge of
// a sparse chain (word salad as "getwordsalad" gives it), the miner controls,
// the mining address, the refresh's lock rule, and a real miner thread whose
// rate shows.
#include "qt/miningpage.h"

#include "qt/optionsmodel.h"
#include "qt/walletmodel.h"

#include "base58.h"
#include "chain.h"
#include "chainparams.h"
#include "miner.h"
#include "net.h"
#include "pow.h"
#include "rpcwordsalad.h"
#include "serialize.h"
#include "clientversion.h"
#include "sync.h"
#include "util.h"

#include "test/qt/guitestutil.h"
#include "test/sparsechain.h"
#include "test/testutil.h"
#include "test/walletrpcfixture.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QTimerEvent>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

const QString INFINITY_SIGN = QString(QChar(0x221E));

// Looks the label up by object name, so a widget renamed in the page fails here with the missing
// name in the message.
QLabel* Label(QWidget& page, const char* pszName)
{
    auto* label = page.findChild<QLabel*>(pszName);
    EXPECT_NE(label, nullptr) << pszName;
    return label;
}

QString Text(QWidget& page, const char* pszName) { return Label(page, pszName)->text(); }

// Runs one refresh at once by calling the handler directly, so tests need not wait for the page's
// own timer. The refresh works with id 0, so it must not depend on the timer's id.
void Tick(MiningPage& page)
{
    QTimerEvent tick(0);
    page.timerEvent(&tick);
}

// A screenshot once the layout has taken the new texts in.
bool SavePage(QWidget& page, const QString& name)
{
    QCoreApplication::processEvents();
    return !SaveScreenshot(&page, name).isEmpty();
}

// The rate whose spacing on target 2^(256 - shift) is nSeconds: 2^shift / nSeconds.
int64_t RateFor(uint64_t nSeconds, int shift)
{
    // Example: shift 32 and 60 seconds give 4294967296 / 60 = 71582788 H/s. The 128-bit type is
    // needed for shift 64, which would overflow 64 bits. The quotient is rounded down, so the
    // spacing worked back from the rate is never shorter than nSeconds. With shift 64, nSeconds
    // must be at least 3 for the result to fit int64_t.
    return static_cast<int64_t>((static_cast<unsigned __int128>(1) << shift) / nSeconds);
}

// Compact form: the top byte is the size in bytes, the rest the leading digits. 0x1d is 29, so the
// target is 0x010000 * 256^(29 - 3) = 2^16 * 2^208 = 2^224, met by one hash in 2^32. With 0x19, or
// 25, it is 2^16 * 2^176 = 2^192, one hash in 2^64.
constexpr uint32_t TARGET_2_224 = 0x1d010000;
constexpr uint32_t TARGET_2_192 = 0x19010000;

} // namespace

TEST(MiningPageTexts, HashRatesSpacingsAndInstructions)
{
    // The unit is chosen before rounding: 999999 is still below a million, so it shows as 1000.00
    // kH/s and not as 1.00 MH/s. Zero has no decimals.
    const struct {
        int64_t nRate;
        const char* pszText;
    } rates[] = {
        {0, "0 H/s"},           {999, "999.00 H/s"},       {1000, "1.00 kH/s"},
        {999999, "1000.00 kH/s"}, {1000000, "1.00 MH/s"}, {123456789, "123.46 MH/s"},
        {INT64_MAX, "9.22 EH/s"},
    };
    for (const auto& c : rates)
        EXPECT_EQ(formatHashRate(c.nRate), c.pszText) << c.nRate;

    // At most three units are shown, starting at the largest that is not zero: 90061 seconds are 1
    // day 1 hour 1 minute, and the last second is dropped. Long spacings use the harder target,
    // because at 2^32 hashes per block both 4294967295 and 4294967296 seconds would round to the
    // same rate of 1 H/s. Those two are the edge where the months and days disappear.
    const struct {
        uint32_t nBits;
        int64_t nRate;
        QString text;
    } spacings[] = {
        {TARGET_2_224, RateFor(1, 32), "1 second "},
        {TARGET_2_224, RateFor(59, 32), "59 seconds "},
        {TARGET_2_224, RateFor(60, 32), "1 minute 0 seconds "},
        {TARGET_2_224, RateFor(3600, 32), "1 hour 0 minutes 0 seconds "},
        {TARGET_2_224, RateFor(86400 + 3600 + 60 + 1, 32), "1 day 1 hour 1 minute "},
        {TARGET_2_192, RateFor(31556952, 64), "1 year 0 months 0 days "},
        {TARGET_2_192, RateFor(4294967295u, 64), "136 years 1 month 6 days "},
        {TARGET_2_192, RateFor(4294967296u, 64), "136 years"},
        {TARGET_2_224, int64_t{1} << 33, ""},          // below a second
        {TARGET_2_224, 0, INFINITY_SIGN},               // not mining
        {0, 1000, INFINITY_SIGN},                       // zero target
        {0x1d810000, 1000, INFINITY_SIGN},              // negative target
    };
    for (const auto& c : spacings)
        EXPECT_EQ(FormatBlockSpacing(c.nBits, c.nRate), c.text) << c.nBits << " " << c.nRate;

    // Bytes 1 and 2 are 0x56 and 0x34; the low byte's bits 5-7 pick the op.
    const struct {
        uint32_t nWord;
        const char* pszText;
    } words[] = {
        {0x00345600, "SWAP.BYTES 28 6"}, {0x00345620, "ROTL.BYTES 28 6"}, {0x00345640, "ROTR.BYTES 28 6"},
        {0x00345678, "INV.BYTES 28 6"},  {0x00345680, "SET.BIT 164"},     {0x003456A0, "UNSET.BIT 164"},
        {0x003456C0, "INV.BIT 164"},     {0xFF3456E0, "REV.BYTES 28 6"},  {0x002E2E1F, "SWAP.BYTES 0 0"},
        {0x00FFFF80, "SET.BIT 1f"},      {0xc0de0121, "ROTL.BYTES 1 26"},
    };
    for (const auto& c : words)
        EXPECT_EQ(FormatRidIraziInstruction(c.nWord), c.pszText) << std::hex << c.nWord;

    // The second argument is how many instructions are in force, counted from the front. No more
    // than the last five of them are listed, so with 7 the first two, SWAP and ROTL, drop out.
    const std::vector<uint32_t> program = {0x00, 0x20, 0x40, 0x60, 0xE0, 0x80, 0xA0};
    EXPECT_EQ(FormatRecentInstructions(program, 1), "...  -  (SWAP.BYTES 0 0)");
    EXPECT_EQ(FormatRecentInstructions(program, 7), "...  -  (ROTR.BYTES 0 0)  -  (INV.BYTES 0 0)  -  (REV.BYTES 0 0)"
                                                    "  -  (SET.BIT 0)  -  (UNSET.BIT 0)");
}

namespace {

// Every 0x2100ffff target (0xffff * 2^240) is met by almost any hash.
constexpr uint32_t EASY_BITS = 0x2100ffff;

uint256 IdFromHex(const char* text)
{
    uint256 id;
    id.FromHex(text);
    return id;
}

// A sparse main chain (heights 0 to 7, optionally the first two instruction
// heights) with a stored, signed tip block at any height.
class MiningPageBandsOnScreen : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        chain = std::make_unique<CSparseChain>();
    }

    void TearDown() override
    {
        // Undone in reverse order of SetUp: the chain goes while the data directory is still
        // there.
        chain.reset();
        TestDataDir::TearDown();
    }

    void BuildChain(uint32_t nTipHeight)
    {
        // Called once per case on the same fixture, so the entries of the previous case are
        // dropped first.
        chain->Forget();
        SetPowLimitForTesting(CBigNum(UndefinedPoWHash()));
        chain->BuildChain({0x00, 0x91, 0x92, 0x13, 0x14, 0x05, 0xF6, 0x47});
        if (nTipHeight >= 555554) {
            // The last eight digits are the instruction word. In c0de0121 the low byte 0x21 picks
            // ROTL.BYTES, 0x01 gives 1 and 0xde, 222 modulo 46, gives 38 or 0x26. c0de0002
            // likewise gives SWAP.BYTES 0 26. Both entries are on the chain from tip 555554 on,
            // but the second is shown only in the 555915 case.
            chain->Extend(IdFromHex("aaaa0000000000000000000000000000000000000000000000000000c0de0121"), 554115);
            chain->Extend(IdFromHex("bbbb0000000000000000000000000000000000000000000000000000c0de0002"), 554475);
        }
        StoreTip(nTipHeight);
    }

    // A signed block of this height on the tip, stored, its entry the new tip.
    void StoreTip(uint32_t nHeight)
    {
        CBlock block;
        CDiskBlockPos pos;
        // A failed ASSERT leaves only this function, not the calling test, which then goes on with
        // the old tip.
        ASSERT_TRUE(WriteSignedBlockOnTip(builder, nHeight, EASY_BITS, nNextOffset, block, pos));
        SCOPED_LOCK(cs_main);
        // The entry is filed under the block's hash, while its header fields are filled in by hand
        // below. The check at the end recomputes the hash from them, so a field left out or copied
        // wrongly is caught here and not as an odd text on the page.
        CBlockIndex* pindex = chain->AddEntry(block.GetHash(), static_cast<int>(nHeight), pindexTip);
        pindex->nStatusFlags = STATUS_HAVE_DATA | STATUS_VALID_TRANSACTIONS;
        pindex->nDataOffset = pos.nOffset;
        pindex->nVersion = block.nVersion;
        pindex->hashMerkleRoot = block.hashMerkleRoot;
        pindex->nTime = block.nTime;
        pindex->nBits = block.nBits;
        pindex->nNonce = block.nNonce;
        pindex->hashWholeBlock = block.hashWholeBlock;
        pindex->MinerSignature = block.MinerSignature;
        // The old tip must be linked forward before pindexTip moves on, as it is reached through
        // that pointer.
        pindexTip->pNextOnMain = pindex;
        pindexTip = pindex;
        nBestHeight = static_cast<int>(nHeight);
        hashBestChain = block.GetHash();
        // The cached entry may belong to the chain just forgotten, so lookups by height must start
        // afresh.
        nAtHeightCacheEntry = nullptr;
        ASSERT_EQ(pindex->GetBlockHeader().GetHash(), block.GetHash());
    }

    // The low bytes of the ids 1 to 7 entries back from the tip (index 1 = the tip).
    static std::vector<int> LowBytesBack()
    {
        SCOPED_LOCK(cs_main);
        // Slot 0 stays unused so that the index matches the labels: vLow[2] belongs to label_n2.
        // The loop needs at least seven entries, which the eight low heights below the stored tip
        // provide.
        std::vector<int> vLow(8);
        const CBlockIndex* pindex = pindexTip;
        for (int k = 1; k <= 7; ++k, pindex = pindex->pprev)
            vLow[k] = pindex->GetBlockHash().begin()[0];
        return vLow;
    }

    // Uses the RPC's own function, so the page is compared with what "getwordsalad" returns for
    // the tip.
    static QString TipSalad()
    {
        SCOPED_LOCK(cs_main);
        return QString::fromStdString(getwordsalad({pindexTip->GetBlockHash().ToHex()}, false).getStr());
    }

    static uint256 TipId()
    {
        SCOPED_LOCK(cs_main);
        return pindexTip->GetBlockHash();
    }

    std::unique_ptr<CSparseChain> chain;
    CChainBuilder builder;
    uint32_t nNextOffset = 0;
};

const char* const BYTE_CAPTIONS[] = {"label_n2_caption", "label_n3_caption", "label_n5_caption",
                                     "label_n7_caption", "label_A_caption",  "label_B_caption",
                                     "label_C_caption",  "label_parity_caption"};
const char* const KECCAK_CAPTIONS[] = {"label_inputsize_1_caption", "label_inputsize_2_caption"};
const char* const RID_IRAZI_LABELS[] = {"label_rid_irazi", "label_rid_irazi_strength", "label_recent_instructions",
                                        "label_recent_instructions_list"};

// isHidden() tells whether the label itself was hidden, even when its page is not on screen.
// isVisible() would be false for each label of a page that was never shown, as at the end of
// EveryBandEdge.
bool AllShown(QWidget& page, const char* const* names, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (Label(page, names[i])->isHidden())
            return false;
    }
    return true;
}

bool AllHidden(QWidget& page, const char* const* names, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (!Label(page, names[i])->isHidden())
            return false;
    }
    return true;
}

} // namespace

TEST_F(MiningPageBandsOnScreen, EveryBandEdge)
{
    const std::string stage = "mining block with height ";
    const std::string beef = "SpreadDoubleKetchupPrimeGradeABeef";
    const std::string salad = beef + "StickyPuffyCheeseSomethingSomethingWordSalad";
    const std::string pepita = salad + "SenoritaBonitaPepita";
    // The page describes the block being mined, one above the tip, so tip 99999 is the first to
    // show the band of height 100000. The word salad is that of the tip itself and starts one
    // block after its name appears, at tip 300000 and not 299999. From tip 399999 on, the last
    // parts of the two sizes add up to 64, as in 63 + 1, 61 + 3 and 20 + 44.
    const struct {
        uint32_t nTip;
        std::string stageEnd;
        int band; // 1 = "SpreadDoubleKetchup" .. 6 = "-AlgoComposerEngineLight"
        const char* pszSize1;
        const char* pszSize2;
        bool fSalad;
        const char* pszStrength;
        const char* pszInstructions;
    } cases[] = {
        {99998, "SpreadDoubleKetchup", 1, "", "", false, "", ""},
        {99999, beef, 2, "", "", false, "", ""},
        {199999, beef + "StickyPuffyCheese", 3, "185 + 0", "64 + 64", false, "", ""},
        {299999, salad, 4, "185 + 64", "185 + 0", false, "", ""},
        {300000, salad, 4, "185 + 64", "185 + 0", true, "", ""},
        {399999, pepita, 5, "185 + 0", "185 + 32 + 64", true, "", ""},
        {555553, pepita, 5, "185 + 63", "185 + 32 + 1", true, "", ""},
        {555554, pepita + "-AlgoComposerEngineLight", 6, "185 + 63", "185 + 32 + 1", true, "1",
         "...  -  (ROTL.BYTES 1 26)"},
        {555555, pepita + "-AlgoComposerEngineLight", 6, "185 + 61", "185 + 32 + 3", true, "1",
         "...  -  (ROTL.BYTES 1 26)"},
        {555915, pepita + "-AlgoComposerEngineLight", 6, "185 + 20", "185 + 32 + 44", true, "2",
         "...  -  (ROTL.BYTES 1 26)  -  (SWAP.BYTES 0 26)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nTip);
        BuildChain(c.nTip);
        // A new page for each case, so no text can be left over from the band before.
        MiningPage page;
        page.show();
        ASSERT_TRUE(WaitUntil([&] { return page.isVisible(); }));
        Tick(page);
        const uint32_t nNext = c.nTip + 1;
        EXPECT_EQ(Text(page, "label_hashalgo").toStdString(), stage + std::to_string(nNext) + " using " + c.stageEnd);
        EXPECT_EQ(Text(page, "labelYourHashrate"), "0 H/s");
        EXPECT_EQ(Text(page, "labelNethashrate"), "0 H/s"); // the sparse entries carry no work
        EXPECT_EQ(Text(page, "labelNextBlock"), INFINITY_SIGN);

        const bool fBytes = c.band >= 2;
        EXPECT_TRUE(fBytes ? AllShown(page, BYTE_CAPTIONS, 8) : AllHidden(page, BYTE_CAPTIONS, 8));
        EXPECT_TRUE(c.band >= 3 ? AllShown(page, KECCAK_CAPTIONS, 2) : AllHidden(page, KECCAK_CAPTIONS, 2));
        EXPECT_TRUE(c.band == 6 ? AllShown(page, RID_IRAZI_LABELS, 4) : AllHidden(page, RID_IRAZI_LABELS, 4));
        const std::vector<int> low = LowBytesBack();
        // A is n2 + n3, B is n5 + n7 and C the sum of all four, each cut to one byte: 200 + 100
        // would show as 44. Parity is that of the height being mined, not of the tip. The order
        // must match byteLabels below.
        const QString expectedBytes[] = {
            fBytes ? QString::number(low[2]) : "", fBytes ? QString::number(low[3]) : "",
            fBytes ? QString::number(low[5]) : "", fBytes ? QString::number(low[7]) : "",
            fBytes ? QString::number((low[2] + low[3]) & 0xFF) : "",
            fBytes ? QString::number((low[5] + low[7]) & 0xFF) : "",
            fBytes ? QString::number((low[2] + low[3] + low[5] + low[7]) & 0xFF) : "",
            fBytes ? (nNext % 2 ? "odd" : "even") : ""};
        const char* byteLabels[] = {"label_n2", "label_n3", "label_n5", "label_n7",
                                    "label_A",  "label_B",  "label_C",  "label_parity"};
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(Text(page, byteLabels[i]), expectedBytes[i]) << byteLabels[i];
        EXPECT_EQ(Text(page, "label_inputsize_1"), c.pszSize1);
        EXPECT_EQ(Text(page, "label_inputsize_2"), c.pszSize2);
        EXPECT_EQ(Text(page, "label_wordsalad_title"),
                  c.fSalad ? QString("Block #%1 wordsalad:").arg(c.nTip) : QString());
        EXPECT_EQ(Text(page, "label_wordsalad"), c.fSalad ? TipSalad() : QString());
        const bool fPepita = c.band >= 5;
        EXPECT_EQ(Text(page, "label_pepita_title"), fPepita ? "hashPrevBlock keypair:" : "");
        // The tip's id serves directly as the private key, and the public key is the compressed
        // point computed from it.
        EXPECT_EQ(Text(page, "label_pepita_privkey"), fPepita ? QString::fromStdString(TipId().ToHex()) : "");
        EXPECT_EQ(Text(page, "label_pepita_pubkey"),
                  fPepita ? QString::fromStdString(HashToCompressedPoint(TipId()).ToHex()) : "");
        EXPECT_EQ(Text(page, "label_rid_irazi_strength"), c.pszStrength);
        EXPECT_EQ(Text(page, "label_recent_instructions_list"), c.pszInstructions);
        EXPECT_TRUE(SavePage(page, QString("mining_page_height_%1").arg(nNext)));
    }

    // Back below a band (a reorganisation): the captions go, the last texts stay.
    MiningPage page;
    // The chain still stands at the last case, tip 555915, so this first refresh fills in the
    // texts of the highest band.
    Tick(page);
    const QString pubkey = Text(page, "label_pepita_pubkey");
    const QString n2 = Text(page, "label_n2");
    BuildChain(99998);
    Tick(page);
    EXPECT_TRUE(AllHidden(page, BYTE_CAPTIONS, 8));
    EXPECT_TRUE(AllHidden(page, RID_IRAZI_LABELS, 4));
    EXPECT_EQ(Text(page, "label_n2"), n2);
    EXPECT_EQ(Text(page, "label_pepita_pubkey"), pubkey);
    // Rules out that the comparison above merely matched two empty texts.
    EXPECT_FALSE(pubkey.isEmpty());
}

namespace {

class MiningPageControls : public TestDataDir
{
protected:
    // Threads a test left running are stopped before the data directory goes, and the key is
    // forgotten so that the next test reads its own option.
    void TearDown() override
    {
        ForgetMiningKeyForTesting();
        StartMinerThreads(false, nullptr);
        TestDataDir::TearDown();
    }

    // hardware_concurrency() may return 0 when the number is unknown; it then counts as 1.
    static int HardwareThreads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }
};

} // namespace

// The address comes from the miner's key, read (and wiped from the options)
// at start-up; a refused key leaves the line empty.
TEST_F(MiningPageControls, MiningAddressFromTheMinersKey)
{
    CKey key;
    key.GenerateNew();
    UseOptions({"-miningprivkey=" + CSarvexSecret(key).ToString()});
    // The key is kept after the first read, so a new option is looked at only once the old key is
    // forgotten.
    ForgetMiningKeyForTesting();
    ASSERT_TRUE(GetMiningKey().IsValid()); // as start-up reads it
    // The option is still there but blank: had it been removed, the default "absent" would come
    // back.
    EXPECT_EQ(GetOption("-miningprivkey", "absent"), "");
    {
        MiningPage page;
        EXPECT_EQ(Text(page, "labelAddress").toStdString(),
                  "All mined coins will go to " + CSarvexAddress(key.GetPubKey().ComputeKeyId()).ToString());
    }
    // A character outside base58, a string that decodes to nothing but zero bytes, and an empty
    // option.
    for (const std::string& value : {std::string("notbase58!"), std::string("1111111111"), std::string()}) {
        UseOptions({"-miningprivkey=" + value});
        ForgetMiningKeyForTesting();
        MiningPage page;
        EXPECT_EQ(Text(page, "labelAddress"), "") << value;
    }
}

// The slider's count and the button restart the miner through the options;
// at 0 threads mining is "on" with no thread; a count above the hardware
// threads shows in the label while the slider stands at its end.
TEST_F(MiningPageControls, ThreadCountAndSwitch)
{
    const int nHardware = HardwareThreads();
    // With 8 hardware threads the option is 11: the label says 11 while the slider stops at 8.
    UseOptions({"-genproclimit=" + std::to_string(nHardware + 3)});
    MiningPage page;
    EXPECT_EQ(page.objectName(), "MiningPage");
    EXPECT_EQ(page.windowTitle(), "Form");
    EXPECT_EQ(page.minimumHeight(), 522);
    auto* slider = page.findChild<QSlider*>("sliderCores");
    auto* button = page.findChild<QPushButton*>("pushSwitchMining");
    ASSERT_TRUE(slider && button);
    EXPECT_EQ(slider->maximum(), nHardware);
    EXPECT_EQ(slider->value(), nHardware);
    EXPECT_EQ(Text(page, "labelNCores"), QString::number(nHardware + 3));
    EXPECT_EQ(button->text(), "Start mining");
    // Putting the slider at its end while the page is built must not count as a change by the
    // user, which would write the options and restart the miner.
    EXPECT_EQ(GetOption("-gen", "absent"), "absent"); // nothing restarted yet

    slider->setValue(0);
    EXPECT_EQ(GetOption("-genproclimit", ""), "0");
    EXPECT_EQ(GetOption("-gen", ""), "0");
    EXPECT_EQ(Text(page, "labelNCores"), "0");
    button->click();
    EXPECT_EQ(GetOption("-gen", ""), "1");
    EXPECT_EQ(button->text(), "Stop mining");
    EXPECT_EQ(MinerThreadCount(), 0u);
    button->click();
    EXPECT_EQ(GetOption("-gen", ""), "0");
    EXPECT_EQ(button->text(), "Start mining");

    // -1 stands for all hardware threads, and the label shows their number instead of -1.
    UseOptions({"-genproclimit=-1"});
    MiningPage all;
    EXPECT_EQ(Text(all, "labelNCores"), QString::number(nHardware));
    EXPECT_EQ(all.findChild<QSlider*>("sliderCores")->value(), nHardware);
}

// No tip, a zero target and a busy cs_main: the refresh shows "∞" or skips,
// and never throws or waits.
TEST_F(MiningPageControls, RefreshWithoutTipZeroTargetAndBusyLock)
{
    CSparseChain chain;
    MiningPage page;
    SetOption("-gen", "1");
    // No miner thread runs here, so the meter's start and rate are written straight into the
    // miner's globals.
    nHashMeterStart = CurrentTimeMillis();
    dMinerHashRate = 2000.0;
    Tick(page);
    EXPECT_EQ(Text(page, "label_hashalgo"), "mining block with height 0 using SpreadDoubleKetchup");
    EXPECT_EQ(Text(page, "labelYourHashrate"), "2.00 kH/s");
    EXPECT_EQ(Text(page, "labelNextBlock"), INFINITY_SIGN);

    // Two entries, heights 0 and 1, so height 2 is being mined. The rate is not zero, so the
    // infinity sign comes from the zero target alone.
    chain.BuildChain({0x00, 0x01}); // nBits 0
    Tick(page);
    EXPECT_EQ(Text(page, "label_hashalgo"), "mining block with height 2 using SpreadDoubleKetchup");
    EXPECT_EQ(Text(page, "labelNextBlock"), INFINITY_SIGN);
    {
        SCOPED_LOCK(cs_main);
        pindexTip->nBits = TARGET_2_224;
    }
    nHashMeterStart = CurrentTimeMillis();
    // 2^32 / 60 = 71582788 H/s on a target that takes 2^32 hashes, hence one minute.
    dMinerHashRate = static_cast<double>(RateFor(60, 32));
    Tick(page);
    EXPECT_EQ(Text(page, "labelNextBlock"), "1 minute 0 seconds ");

    chain.Extend(uint256(0x99), 2); // not shown before the next refresh that gets cs_main
    // The other thread keeps cs_main until this body returns, so a refresh that waited for it
    // would hang the test and not merely miss the 500 ms. The old height shows that the refresh
    // was skipped.
    WhileMainLockIsHeldElsewhere([&] {
        const auto start = std::chrono::steady_clock::now();
        Tick(page);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_EQ(Text(page, "label_hashalgo"), "mining block with height 2 using SpreadDoubleKetchup");
    });
    Tick(page);
    EXPECT_EQ(Text(page, "label_hashalgo"), "mining block with height 3 using SpreadDoubleKetchup");
    SetOption("-gen", "0");
}

TEST_F(MiningPageControls, PreloaderImage)
{
    const QPixmap preloader(":/ui/icons/preloader");
    ASSERT_FALSE(preloader.isNull());
    EXPECT_EQ(preloader.size(), QSize(64, 64));
}

namespace {

// A node on a test chain with a wallet file and one idle peer (so the miner
// does not wait for the network); no nonce meets the target, so the chain stays.
class MiningPageOnScreen : public WalletRPCTest
{
protected:
    void SetUp() override
    {
        WalletRPCTest::SetUp();
        SetPowLimitForTesting(CBigNum(1));
        SCOPED_LOCK(cs_vNodes);
        // The list holds only a pointer to the fixture's member, so TearDown empties it before the
        // fixture goes.
        vNodes.push_back(&peer);
    }

    void TearDown() override
    {
        // The miner stops first, since its threads use the peer list and the wallet taken down
        // after it.
        StartMinerThreads(false, nullptr);
        {
            SCOPED_LOCK(cs_vNodes);
            vNodes.clear();
        }
        WalletRPCTest::TearDown();
    }

    CNode peer{-1, CAddress()};
    OptionsModel options;
};

} // namespace

// Started at one thread, the page shows the miner's rate within 10 s (its
// own 1500 ms timer); stopping joins the thread.
TEST_F(MiningPageOnScreen, OneThreadShowsItsRate)
{
    // Cleared so that a rate left by an earlier test cannot pass for this miner's.
    nHashMeterStart = 0;
    nHashMeterCount = 0;
    dMinerHashRate = 0;
    // Declared before the page, so it is destroyed after it and the page never holds a model that
    // is gone.
    WalletModel model(pwallet.get(), &options);
    MiningPage page;
    page.attachWalletModel(&model);
    page.show();
    ASSERT_TRUE(WaitUntil([&] { return page.isVisible(); }));
    page.findChild<QSlider*>("sliderCores")->setValue(1);
    auto* button = page.findChild<QPushButton*>("pushSwitchMining");
    button->click();
    EXPECT_EQ(button->text(), "Stop mining");
    EXPECT_EQ(GetOption("-genproclimit", ""), "1");
    EXPECT_TRUE(WaitUntil([&] { return MinerThreadCount() == 1; }));
    // Both spellings of zero count as no rate yet, so a label that has not been refreshed does not
    // end the wait.
    const auto mining = [&] {
        const QString rate = Text(page, "labelYourHashrate");
        return rate != "0" && rate != "0 H/s";
    };
    // No Tick here: the wait runs the event loop, and the page's own timer has to bring the rate
    // in.
    EXPECT_TRUE(WaitUntil(mining, std::chrono::seconds(10))) << Text(page, "labelYourHashrate").toStdString();
    EXPECT_NE(Text(page, "labelNextBlock"), INFINITY_SIGN);
    EXPECT_TRUE(SavePage(page, "mining_page_mining"));
    button->click();
    // Checked without waiting, so the click must have joined the thread before it returned.
    EXPECT_EQ(MinerThreadCount(), 0u);
    EXPECT_EQ(button->text(), "Start mining");
}
