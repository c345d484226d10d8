/*
 * Chooses which wallet outputs pay for a given amount. SelectCoinsWithFallback collects outputs
 * through ListSpendableOutputs, then either takes the whole coin control choice or tries
 * SelectCoins under looser and looser confirmation rules. SelectCoins turns the outputs into plain
 * records for SelectCoinsFromList, which settles on an exact match, a subset found by
 * SelectBestSubset's random search, or one larger coin. Both selecting wallet methods expect
 * cs_main and cs_wallet to be held, because they follow pointers into mapWallet.
 */
#include "wallet.h"

#include "chain.h"
#include "random.h"
#include "sign.h"
#include "strencodings.h"
#include "timedata.h"
#include "util.h"

#include <algorithm>

namespace {

constexpr int SUBSET_SEARCH_REPETITIONS = 1000;

bool FastCoinFlip()
{
    return (FastRandom32() & 1) != 0;
}

// Every place equally likely (Fisher-Yates from the front).
void ShuffleCoins(std::vector<CSelectableCoin>& vCoins)
{
    // Index j has to lie in 0..i, the coin's own place included. For three coins that gives 2
    // choices and then 3, so 6 paths for the 6 possible orders.
    for (size_t i = 1; i < vCoins.size(); ++i) {
        const size_t j = static_cast<size_t>(RandomIntBelow(static_cast<int>(i + 1)));
        if (j != i)
            std::swap(vCoins[i], vCoins[j]);
    }
}

int RequiredDepth(const CSelectableCoin& coin, int nConfMine, int nConfTheirs)
{
    return coin.fFromWallet ? nConfMine : nConfTheirs;
}

// A null pvfTaken takes every candidate; otherwise it needs one flag per candidate, in the same
// order. Values are added to nValueRet, so the caller zeroes it first.
void TakeCandidates(const std::vector<CSubsetCandidate>& vCandidates, const std::vector<char>* pvfTaken,
                    CoinSet& setCoinsRet, int64_t& nValueRet)
{
    for (size_t i = 0; i < vCandidates.size(); ++i) {
        if (pvfTaken && !(*pvfTaken)[i])
            continue;
        setCoinsRet.insert({vCandidates[i].pWalletTx, vCandidates[i].nOutIndex});
        nValueRet += vCandidates[i].nValue;
    }
}

void LogBestSubset(const std::vector<CSubsetCandidate>& vCandidates, const std::vector<char>& vfBest, int64_t nBest)
{
    std::string strLine = "SelectCoins() best subset: ";
    for (size_t i = 0; i < vCandidates.size(); ++i) {
        if (vfBest[i])
            strLine += FormatAmount(vCandidates[i].nValue) + " ";
    }
    WriteLog("%stotal %s\n", strLine.c_str(), FormatAmount(nBest).c_str());
}

} // namespace

// Random search for the smallest sum that still reaches nTarget. nTotalLower must be the sum of
// all candidates and at least nTarget, because the full set is the starting answer and stands if
// no repetition beats it. An exact hit ends the search early.
void SelectBestSubset(const std::vector<CSubsetCandidate>& vCandidates, int64_t nTotalLower, int64_t nTarget,
                      std::vector<char>& vfBest, int64_t& nBest)
{
    vfBest.assign(vCandidates.size(), 1);
    nBest = nTotalLower;
    SeedFastRandom();

    std::vector<char> vfIncluded(vCandidates.size());
    for (int nRep = 0; nRep < SUBSET_SEARCH_REPETITIONS && nBest != nTarget; ++nRep) {
        std::fill(vfIncluded.begin(), vfIncluded.end(), 0);
        int64_t nTotal = 0;
        bool fReachedTarget = false;
        // The first pass takes coins by coin flip; if that falls short, the second pass adds the
        // ones left out until the target is reached.
        for (int nPass = 0; nPass < 2 && !fReachedTarget; ++nPass) {
            for (size_t i = 0; i < vCandidates.size(); ++i) {
                const bool fInclude = nPass == 0 ? FastCoinFlip() : !vfIncluded[i];
                if (!fInclude)
                    continue;
                nTotal += vCandidates[i].nValue;
                vfIncluded[i] = 1;
                // The coin that reached the target is taken out again, so a later, smaller one can
                // try for a tighter sum. With 5, 4, 3 and target 7, taking 5 and 4 records 9,
                // dropping 4 and taking 3 records 8; a round that skips 5 finds 4 + 3 = 7.
                if (nTotal >= nTarget) {
                    fReachedTarget = true;
                    if (nTotal < nBest) {
                        nBest = nTotal;
                        vfBest = vfIncluded;
                    }
                    nTotal -= vCandidates[i].nValue;
                    vfIncluded[i] = 0;
                }
            }
        }
    }
}

// The list is taken by value, so shuffling leaves the caller's order alone. When false is
// returned, the set is empty and the value 0.
bool SelectCoinsFromList(int64_t nTargetValue, int nConfMine, int nConfTheirs, std::vector<CSelectableCoin> vCoins,
                         CoinSet& setCoinsRet, int64_t& nValueRet)
{
    setCoinsRet.clear();
    nValueRet = 0;
    ShuffleCoins(vCoins);

    std::vector<CSubsetCandidate> vCandidates;
    int64_t nTotalLower = 0;
    const CSelectableCoin* pLowestLarger = nullptr;
    for (const CSelectableCoin& coin : vCoins) {
        if (coin.nConfirmations < RequiredDepth(coin, nConfMine, nConfTheirs))
            continue;
        if (coin.nValue == nTargetValue) {
            setCoinsRet.insert({coin.pWalletTx, coin.nOutIndex});
            nValueRet = coin.nValue;
            return true;
        }
        // Coins below target plus MIN_CHANGE go to the subset search. Of the others only the
        // smallest is kept, and on a tie the first one met, which the shuffle makes a random one.
        if (coin.nValue < nTargetValue + MIN_CHANGE) {
            vCandidates.push_back({coin.nValue, coin.pWalletTx, coin.nOutIndex});
            nTotalLower += coin.nValue;
        } else if (!pLowestLarger || coin.nValue < pLowestLarger->nValue) {
            pLowestLarger = &coin;
        }
    }

    // pLowestLarger points into vCoins, which must therefore not be reordered or resized after the
    // loop above.
    const auto takeLowestLarger = [&]() {
        setCoinsRet.insert({pLowestLarger->pWalletTx, pLowestLarger->nOutIndex});
        nValueRet = pLowestLarger->nValue;
        return true;
    };
    if (nTotalLower == nTargetValue) {
        TakeCandidates(vCandidates, nullptr, setCoinsRet, nValueRet);
        return true;
    }
    if (nTotalLower < nTargetValue)
        return pLowestLarger ? takeLowestLarger() : false;

    // Largest first, so that SelectBestSubset tries smaller and smaller coins once it has reached
    // the target.
    std::sort(vCandidates.begin(), vCandidates.end(),
              [](const CSubsetCandidate& a, const CSubsetCandidate& b) { return a.nValue > b.nValue; });
    std::vector<char> vfBest;
    int64_t nBest = 0;
    SelectBestSubset(vCandidates, nTotalLower, nTargetValue, vfBest, nBest);
    // With no exact sum, a second search aims for change of at least MIN_CHANGE. The guard keeps
    // the precondition that all candidates together reach the raised target.
    if (nBest != nTargetValue && nTotalLower >= nTargetValue + MIN_CHANGE)
        SelectBestSubset(vCandidates, nTotalLower, nTargetValue + MIN_CHANGE, vfBest, nBest);

    // The single coin wins when the subset would leave change below MIN_CHANGE, or costs no less.
    // If MIN_CHANGE were 100 and the target 1000, a subset of 1050 loses to a coin of 1200, and so
    // does one of 1300, but one of 1150 is kept.
    if (pLowestLarger &&
        ((nBest != nTargetValue && nBest < nTargetValue + MIN_CHANGE) || pLowestLarger->nValue <= nBest))
        return takeLowestLarger();
    TakeCandidates(vCandidates, &vfBest, setCoinsRet, nValueRet);
    LogBestSubset(vCandidates, vfBest, nBest);
    return true;
}

// The results point at entries of mapWallet, so a caller keeps cs_wallet locked while using them.
// SelectCoinsWithFallback already holds that lock when it calls here, which requires a recursive
// mutex.
void CWallet::ListSpendableOutputs(std::vector<CSpendableOutput>& vOutputs, bool fOnlyConfirmed,
                                   const CCoinControl* coinControl) const
{
    vOutputs.clear();
    SCOPED_LOCK(cs_wallet);
    for (const auto& [txid, wtx] : mapWallet) {
        if (!IsFinalAtTip(wtx))
            continue;
        if (fOnlyConfirmed && !wtx.IsSettled())
            continue;
        if (wtx.IsCoinbaseTx() && wtx.BlocksUntilMature() > 0)
            continue;
        const int nDepth = wtx.ConfirmationDepth();
        for (unsigned int i = 0; i < wtx.vout.size(); ++i) {
            const CTxOut& txout = wtx.vout[i];
            if (wtx.IsSpent(i) || !IsMine(*this, txout.scriptPubKey) || IsOutputLocked(txid, i) ||
                txout.nValue < nMinCoinValue)
                continue;
            // A coin control object with nothing chosen does not filter.
            if (coinControl && coinControl->HasChosen() && !coinControl->IsChosen(txid, i))
                continue;
            vOutputs.push_back({&wtx, static_cast<int>(i), nDepth});
        }
    }
}

bool CWallet::SelectCoins(int64_t nTargetValue, int nConfMine, int nConfTheirs, std::vector<CSpendableOutput> vCoins,
                          CoinSet& setCoinsRet, int64_t& nValueRet) const
{
    AssertLockHeld(cs_main);
    AssertLockHeld(cs_wallet);
    std::vector<CSelectableCoin> vSelectable;
    vSelectable.reserve(vCoins.size());
    for (const CSpendableOutput& out : vCoins) {
        vSelectable.push_back({out.pWalletTx->vout[out.nOutIndex].nValue, out.pWalletTx,
                               static_cast<unsigned int>(out.nOutIndex), out.nConfirmations,
                               out.pWalletTx->IsFromWallet()});
    }
    return SelectCoinsFromList(nTargetValue, nConfMine, nConfTheirs, std::move(vSelectable), setCoinsRet, nValueRet);
}

bool CWallet::SelectCoinsWithFallback(int64_t nTargetValue, CoinSet& setCoinsRet, int64_t& nValueRet,
                                      const CCoinControl* coinControl) const
{
    AssertLockHeld(cs_main);
    AssertLockHeld(cs_wallet);
    std::vector<CSpendableOutput> vCoins;
    ListSpendableOutputs(vCoins, true, coinControl);

    // Chosen outputs are all spent, even if fewer would do: 300 and 400 chosen for a target of 500
    // give 700. This branch adds to the results without clearing them, so they must come in empty
    // and zero.
    if (coinControl && coinControl->HasChosen()) {
        for (const CSpendableOutput& out : vCoins) {
            setCoinsRet.insert({out.pWalletTx, static_cast<unsigned int>(out.nOutIndex)});
            nValueRet += out.pWalletTx->vout[out.nOutIndex].nValue;
        }
        return nValueRet >= nTargetValue;
    }
    // Each pair is the depth asked of IsFromWallet coins and of all others: first 1 and 6, then 1
    // and 1, and last 0 and 1. Unconfirmed coins of the wallet's own are thus a last resort.
    static constexpr std::pair<int, int> DEPTH_RULES[] = {{1, 6}, {1, 1}, {0, 1}};
    for (const auto& [nConfMine, nConfTheirs] : DEPTH_RULES) {
        if (SelectCoins(nTargetValue, nConfMine, nConfTheirs, vCoins, setCoinsRet, nValueRet))
            return true;
    }
    return false;
}
