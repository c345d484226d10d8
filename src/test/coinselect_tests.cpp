/*
 * Checks how the wallet picks coins for a payment and how it keeps sets of locked and chosen
 * outputs. The selection tests build coins in a CoinList, call SelectCoinsFromList and turn the
 * resulting CoinSet back into values, since the set identifies a coin by record pointer and output
 * index. As the selection is partly random, fixed answers are checked over many runs and free
 * choices by counting how often a coin is taken.
 */
#include "wallet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace {

// Coins over distinct records, so that each has its own place in a CoinSet.
class CoinList
{
public:
    // The returned reference points into vCoins, so the next Add may invalidate it. The default of
    // six confirmations just meets a required depth of 6 for others' coins.
    const CSelectableCoin& Add(int64_t nValue, int nConfirmations = 6, bool fFromWallet = false)
    {
        records.emplace_back();
        vCoins.push_back({nValue, &records.back(), 0, nConfirmations, fFromWallet});
        return vCoins.back();
    }
    std::vector<CSelectableCoin> vCoins;

private:
    // A deque keeps its elements in place when it grows at the end, so the pointers already stored
    // in vCoins stay good; a vector could move the records. A copied CoinList would still point at
    // the records of the first one.
    std::deque<CWalletTx> records; // stable addresses
};

// Finds each (record, index) pair of the set among the coins by a linear search. The order of the
// set says nothing about values, hence the sort.
std::vector<int64_t> SortedValues(const CoinSet& set, const std::vector<CSelectableCoin>& vCoins)
{
    std::vector<int64_t> vValues;
    for (const auto& coin : set) {
        const auto it = std::find_if(vCoins.begin(), vCoins.end(), [&](const CSelectableCoin& c) {
            return c.pWalletTx == coin.first && c.nOutIndex == coin.second;
        });
        // ASSERT cannot be used in a function that returns a value, so the check after this one
        // keeps the end iterator from being read.
        EXPECT_NE(it, vCoins.end());
        if (it != vCoins.end())
            vValues.push_back(it->nValue);
    }
    std::sort(vValues.begin(), vValues.end());
    return vValues;
}

struct SelectionCase {
    const char* name;
    std::vector<int64_t> vValues;
    int64_t nTarget;
    std::optional<std::vector<int64_t>> expected; // sorted; none: selection fails
};

} // namespace

// Coin sets on which the selection has one right answer, each run many times
// because the shuffle and the subset search are random.
TEST(CoinSelection, TableOfCoinSetsWithAUniqueAnswer)
{
    // Worked numbers for a target of 1000000: two outputs of 600000 leave 200000 over, so a single
    // 3000000 is preferred, but without it the pair is taken. The subset 600000 + 400000 leaves
    // nothing and wins over 3000000. In the last case one 1900000 would leave 900000 and both make
    // 3800000, so 2000000, leaving exactly 1000000, is the answer.
    const std::vector<SelectionCase> cases = {
        {"exact match alone", {1 * COIN, 2 * COIN, 5 * COIN, 10 * COIN}, 5 * COIN, std::vector<int64_t>{5 * COIN}},
        {"exact match beats an exact total", {400000, 600000, 1000000}, 1000000, std::vector<int64_t>{1000000}},
        {"small outputs summing exactly are all taken",
         {100000, 200000, 300000, 400000},
         1000000,
         std::vector<int64_t>{100000, 200000, 300000, 400000}},
        {"short small outputs lose to target + 2000000", {100000, 200000, 3000000}, 1000000,
         std::vector<int64_t>{3000000}},
        {"short small outputs alone fail", {100000, 200000}, 1000000, std::nullopt},
        {"no coins fail", {}, 1, std::nullopt},
        {"remainder below 0.01 loses to a large output", {600000, 600000, 3000000}, 1000000,
         std::vector<int64_t>{3000000}},
        {"remainder below 0.01 without a large output", {600000, 600000}, 1000000,
         std::vector<int64_t>{600000, 600000}},
        {"exact subset beats a large output", {700000, 600000, 400000, 3000000}, 1000000,
         std::vector<int64_t>{400000, 600000}},
        {"smallest of the large outputs", {5 * COIN, 3 * COIN, 4 * COIN}, 1 * COIN, std::vector<int64_t>{3 * COIN}},
        {"large output no larger than the best subset", {1900000, 1900000, 2000000}, 1000000,
         std::vector<int64_t>{2000000}},
    };
    for (const SelectionCase& c : cases) {
        CoinList coins;
        for (int64_t nValue : c.vValues)
            coins.Add(nValue);
        for (int nRun = 0; nRun < 50; ++nRun) {
            CoinSet set;
            // Starts at a value no sum of coins can have, so a successful call that did not set it
            // would fail the comparison with nSum.
            int64_t nValue = -1;
            const bool fOk = SelectCoinsFromList(c.nTarget, 1, 6, coins.vCoins, set, nValue);
            ASSERT_EQ(fOk, c.expected.has_value()) << c.name;
            if (!fOk)
                continue;
            const std::vector<int64_t> vTaken = SortedValues(set, coins.vCoins);
            ASSERT_EQ(vTaken, *c.expected) << c.name;
            int64_t nSum = 0;
            for (int64_t n : vTaken)
                nSum += n;
            ASSERT_EQ(nValue, nSum) << c.name;
        }
    }
}

// The coins differ in owner and depth, and the cases move the two thresholds, one for own coins
// and one for others'. At 1/6 only the 2 COIN coin counts, as the 5 has 0 of 1 and the 3 has 3 of
// 6 confirmations, so a target of 3 COIN fails. At 2/6 no coin is left.
TEST(CoinSelection, CoinsBelowTheirRequiredDepthAreIgnored)
{
    CoinList coins;
    coins.Add(5 * COIN, 0, true);  // own, unconfirmed
    coins.Add(3 * COIN, 3, false); // others', three confirmations
    coins.Add(2 * COIN, 1, true);  // own, one confirmation
    struct DepthCase {
        int nConfMine, nConfTheirs;
        int64_t nTarget;
        std::optional<int64_t> expected;
    };
    const std::vector<DepthCase> cases = {
        {1, 6, 1 * COIN, 2 * COIN}, // only the own confirmed coin
        {1, 6, 3 * COIN, std::nullopt},
        {1, 1, 3 * COIN, 3 * COIN}, // others' with one confirmation now count
        {0, 1, 5 * COIN, 5 * COIN}, // the own unconfirmed coin only now
        {2, 6, 1 * COIN, std::nullopt},
    };
    for (const DepthCase& c : cases) {
        CoinSet set;
        int64_t nValue = 0;
        const bool fOk = SelectCoinsFromList(c.nTarget, c.nConfMine, c.nConfTheirs, coins.vCoins, set, nValue);
        ASSERT_EQ(fOk, c.expected.has_value()) << c.nConfMine << "/" << c.nConfTheirs << " " << c.nTarget;
        if (fOk) {
            EXPECT_EQ(set.size(), 1u);
            EXPECT_EQ(nValue, *c.expected);
        }
    }
}

TEST(CoinSelection, BestSubsetFindsTheLeastExcessAndStartsFromAllCandidates)
{
    // Sorted largest first, as the caller gives them.
    const std::vector<int64_t> vValues = {900, 700, 500, 300, 200};
    // The candidates carry no record; vfBest has one flag per candidate in the same order, so
    // flags lead back to values by position.
    std::vector<CSubsetCandidate> vCandidates;
    for (int64_t n : vValues)
        vCandidates.push_back({n, nullptr, 0});
    std::vector<char> vfBest;
    int64_t nBest = 0;

    SelectBestSubset(vCandidates, 2600, 1000, vfBest, nBest);
    EXPECT_EQ(nBest, 1000); // 700 + 300, 500 + 300 + 200 or 800 + 200
    // More than one subset reaches 1000, so the flagged values are added up instead of naming the
    // subset that must be found.
    int64_t nFlagged = 0;
    for (size_t i = 0; i < vValues.size(); ++i)
        nFlagged += vfBest[i] ? vValues[i] : 0;
    EXPECT_EQ(nFlagged, nBest);

    // A target above everything leaves every candidate flagged.
    SelectBestSubset(vCandidates, 2600, 5000, vfBest, nBest);
    EXPECT_EQ(nBest, 2600);
    EXPECT_EQ(vfBest, std::vector<char>(5, 1));

    // No subset sums to 1150; 1200 (900 + 300, 700 + 500, ...) is the least above.
    SelectBestSubset(vCandidates, 2600, 1150, vfBest, nBest);
    EXPECT_EQ(nBest, 1200);
}

// The random parts: the shuffle decides between equal large outputs, and the
// subset search between equally good subsets; neither may favour a place.
TEST(CoinSelection, RandomChoicesSpreadEvenly)
{
    // With 600 runs and a chance of 1/3, a count has mean 200 and standard deviation sqrt(600 *
    // 1/3 * 2/3). The margin of 60 is over five of these, so an even choice passes almost surely,
    // while a fixed one gives 600.
    constexpr int RUNS = 600;
    {
        CoinList coins;
        coins.Add(3 * COIN);
        coins.Add(3 * COIN);
        coins.Add(3 * COIN);
        std::map<const CWalletTx*, int> mapTaken;
        for (int nRun = 0; nRun < RUNS; ++nRun) {
            CoinSet set;
            int64_t nValue = 0;
            ASSERT_TRUE(SelectCoinsFromList(1 * COIN, 1, 6, coins.vCoins, set, nValue));
            ASSERT_EQ(set.size(), 1u);
            ++mapTaken[set.begin()->first];
        }
        // Asserted before the loop because a coin that was never taken has no entry in the map and
        // would go unchecked.
        ASSERT_EQ(mapTaken.size(), 3u);
        for (const auto& [pwtx, nCount] : mapTaken)
            EXPECT_NEAR(nCount, RUNS / 3, 60); // sd about 11.5
    }
    {
        // Any two of the three reach the target exactly; each coin should be
        // in about two thirds of the answers.
        CoinList coins;
        for (int i = 0; i < 3; ++i)
            coins.Add(500000);
        std::map<const CWalletTx*, int> mapTaken;
        for (int nRun = 0; nRun < RUNS; ++nRun) {
            CoinSet set;
            int64_t nValue = 0;
            ASSERT_TRUE(SelectCoinsFromList(1000000, 1, 6, coins.vCoins, set, nValue));
            ASSERT_EQ(set.size(), 2u);
            ASSERT_EQ(nValue, 1000000);
            for (const auto& coin : set)
                ++mapTaken[coin.first];
        }
        ASSERT_EQ(mapTaken.size(), 3u);
        for (const auto& [pwtx, nCount] : mapTaken)
            EXPECT_NEAR(nCount, 2 * RUNS / 3, 60); // sd about 11.5
    }
}

TEST(LockedOutputs, LockUnlockListAndTestMembership)
{
    CWallet wallet;
    // Set order goes by hash first and index second, so these sort as b, c, a, unlike the order in
    // which they are locked.
    const COutPoint a(uint256(7), 1), b(uint256(3), 0), c(uint256(3), 2);
    SCOPED_LOCK(wallet.cs_wallet);
    wallet.LockOutput(a);
    wallet.LockOutput(c);
    wallet.LockOutput(b);
    wallet.LockOutput(a); // twice is once
    EXPECT_TRUE(wallet.IsOutputLocked(uint256(3), 2));
    EXPECT_FALSE(wallet.IsOutputLocked(uint256(3), 1));

    // The entry already present shows that ListLockedOutputs appends, which is why vLocked is
    // cleared before the later calls.
    std::vector<COutPoint> vLocked{COutPoint(uint256(99), 9)};
    wallet.ListLockedOutputs(vLocked); // appended, in set order
    EXPECT_EQ(vLocked, (std::vector<COutPoint>{COutPoint(uint256(99), 9), b, c, a}));

    wallet.UnlockOutput(c);
    wallet.UnlockOutput(COutPoint(uint256(5), 5)); // not locked: nothing happens
    EXPECT_FALSE(wallet.IsOutputLocked(uint256(3), 2));
    vLocked.clear();
    wallet.ListLockedOutputs(vLocked);
    EXPECT_EQ(vLocked, (std::vector<COutPoint>{b, a}));

    wallet.UnlockAllOutputs();
    vLocked.clear();
    wallet.ListLockedOutputs(vLocked);
    EXPECT_TRUE(vLocked.empty());
}

TEST(LockedOutputs, CoinControlKeepsAnOrderedChoice)
{
    CCoinControl control;
    EXPECT_FALSE(control.HasChosen());
    EXPECT_TRUE(std::holds_alternative<CNoDestination>(control.destCustomChange));
    control.Choose(COutPoint(uint256(2), 1));
    control.Choose(COutPoint(uint256(1), 4));
    EXPECT_TRUE(control.IsChosen(uint256(2), 1));
    EXPECT_FALSE(control.IsChosen(uint256(2), 0));
    // Unlike ListLockedOutputs, ListChosen replaces what the vector held, so the (9, 9) entry is
    // gone from the result.
    std::vector<COutPoint> vChosen{COutPoint(uint256(9), 9)};
    control.ListChosen(vChosen);
    EXPECT_EQ(vChosen, (std::vector<COutPoint>{COutPoint(uint256(1), 4), COutPoint(uint256(2), 1)}));
    control.Unchoose(COutPoint(uint256(1), 4));
    EXPECT_TRUE(control.HasChosen());
    control.destCustomChange = CKeyID(uint160(5));
    control.Reset();
    EXPECT_FALSE(control.HasChosen());
    EXPECT_TRUE(std::holds_alternative<CNoDestination>(control.destCustomChange));
}
