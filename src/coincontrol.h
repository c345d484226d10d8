// The caller's manual choice of the coins a payment spends and of where its
// change goes. An empty choice means automatic coin selection; a
// CNoDestination change address means change to a key from the pool.
//
// Not thread-safe: each instance belongs to one caller (the graphical
// wallet's send page keeps one shared instance on its own thread).
#ifndef TOVALINE_COINCONTROL_H
#define TOVALINE_COINCONTROL_H

#include "script.h"
#include "transaction.h"

#include <set>
#include <vector>

class CCoinControl
{
public:
    TxDestination destCustomChange;
    std::set<COutPoint> setChosen;

    CCoinControl() { Reset(); }

    void Reset()
    {
        destCustomChange = CNoDestination();
        setChosen.clear();
    }
    [[nodiscard]] bool HasChosen() const { return !setChosen.empty(); }
    [[nodiscard]] bool IsChosen(const uint256& txid, unsigned int n) const
    {
        return setChosen.count(COutPoint(txid, n)) != 0;
    }
    void Choose(const COutPoint& output) { setChosen.insert(output); }
    void Unchoose(const COutPoint& output) { setChosen.erase(output); }
    void UnchooseAll() { setChosen.clear(); }
    // The chosen outputs in set order.
    void ListChosen(std::vector<COutPoint>& vOutputs) const
    {
        vOutputs.clear();
        for (const COutPoint& output : setChosen)
            vOutputs.push_back(output);
    }
};

#endif
