#include "wallet.h"

#include "random.h"
#include "strencodings.h"
#include "util.h"

#include <algorithm>

int64_t nMinCoinValue = 1000;

namespace {

constexpr int SUBSET_SEARCH_REPETITIONS = 1000;

bool FastCoinFlip()
{
    return (FastRandom32() & 1) != 0;
}

// Every place equally likely (Fisher-Yates from the front).
void ShuffleCoins(std::vector<CSelectableCoin>& vCoins)
{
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
        for (int nPass = 0; nPass < 2 && !fReachedTarget; ++nPass) {
            for (size_t i = 0; i < vCandidates.size(); ++i) {
                const bool fInclude = nPass == 0 ? FastCoinFlip() : !vfIncluded[i];
                if (!fInclude)
                    continue;
                nTotal += vCandidates[i].nValue;
                vfIncluded[i] = 1;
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
        if (coin.nValue < nTargetValue + MIN_CHANGE) {
            vCandidates.push_back({coin.nValue, coin.pWalletTx, coin.nOutIndex});
            nTotalLower += coin.nValue;
        } else if (!pLowestLarger || coin.nValue < pLowestLarger->nValue) {
            pLowestLarger = &coin;
        }
    }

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

    std::sort(vCandidates.begin(), vCandidates.end(),
              [](const CSubsetCandidate& a, const CSubsetCandidate& b) { return a.nValue > b.nValue; });
    std::vector<char> vfBest;
    int64_t nBest = 0;
    SelectBestSubset(vCandidates, nTotalLower, nTargetValue, vfBest, nBest);
    if (nBest != nTargetValue && nTotalLower >= nTargetValue + MIN_CHANGE)
        SelectBestSubset(vCandidates, nTotalLower, nTargetValue + MIN_CHANGE, vfBest, nBest);

    if (pLowestLarger &&
        ((nBest != nTargetValue && nBest < nTargetValue + MIN_CHANGE) || pLowestLarger->nValue <= nBest))
        return takeLowestLarger();
    TakeCandidates(vCandidates, &vfBest, setCoinsRet, nValueRet);
    LogBestSubset(vCandidates, vfBest, nBest);
    return true;
}
