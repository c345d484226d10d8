// What each wallet transaction sent, received and paid as fee, per address
// and per account, and the groups of addresses the chain shows to share an
// owner.
#include "wallet.h"

#include "sign.h"
#include "util.h"

// An own address counts as change as long as mapAddressBook has no entry for it, so adding a label
// later turns past change into an ordinary payment.
bool CWallet::IsChangeOutput(const CTxOut& txout) const
{
    TxDestination address;
    if (!GetScriptDestination(txout.scriptPubKey, address) || !IsMine(*this, address))
        return false;
    SCOPED_LOCK(cs_wallet);
    return mapAddressBook.count(address) == 0;
}

// The caller must hold cs_wallet, which DebitAmount asserts. Own inputs of 50 with outputs of 30
// to someone else and 19 of change give nFee = 50 - 49 = 1, listSent {30} and an empty
// listReceived.
void CWalletTx::GetAmounts(DestinationAmounts& listReceived, DestinationAmounts& listSent, int64_t& nFee,
                           std::string& strSentAccount) const
{
    nFee = 0;
    listReceived.clear();
    listSent.clear();
    strSentAccount = strSendingAccount;

    const int64_t nDebit = DebitAmount();
    if (nDebit > 0)
        nFee = nDebit - GetValueOut();
    for (const CTxOut& txout : vout) {
        TxDestination address;
        if (!GetScriptDestination(txout.scriptPubKey, address)) {
            WriteLog("CWalletTx::GetAmounts: Unknown transaction type found, txid %s\n", GetHash().ToHex().c_str());
            address = CNoDestination();
        }
        // With a debit, change is left out of both lists, while a payment to an own labelled
        // address enters both. Without one, own outputs count as received, labelled or not.
        if (nDebit > 0) {
            if (pwallet->IsChangeOutput(txout))
                continue;
            listSent.emplace_back(address, txout.nValue);
        }
        if (IsMine(*pwallet, txout.scriptPubKey))
            listReceived.emplace_back(address, txout.nValue);
    }
}

// Sent amounts and the fee go to strSendingAccount alone, received amounts to the account each
// address is booked under; an address without an entry belongs to the empty name.
void CWalletTx::GetAccountTotals(const std::string& strAccount, int64_t& nReceived, int64_t& nSent,
                                 int64_t& nFee) const
{
    nReceived = nSent = nFee = 0;
    DestinationAmounts listReceived, listSent;
    int64_t nAllFee = 0;
    std::string strSentAccount;
    GetAmounts(listReceived, listSent, nAllFee, strSentAccount);

    if (strAccount == strSentAccount) {
        for (const auto& [address, nValue] : listSent)
            nSent += nValue;
        nFee = nAllFee;
    }
    SCOPED_LOCK(pwallet->cs_wallet);
    for (const auto& [address, nValue] : listReceived) {
        const auto it = pwallet->mapAddressBook.find(address);
        if (it != pwallet->mapAddressBook.end() ? it->second == strAccount : strAccount.empty())
            nReceived += nValue;
    }
}

namespace {

// Merged groups live in a list so that iterators to them stay valid.
using GroupList = std::list<std::set<TxDestination>>;
// std::list iterators have no operator<, so a set of them is ordered by the address of the
// element.
struct ByGroupAddress {
    bool operator()(GroupList::iterator a, GroupList::iterator b) const { return &*a < &*b; }
};

void AddDestinationOf(const CScript& scriptPubKey, std::set<TxDestination>& group)
{
    TxDestination address;
    if (GetScriptDestination(scriptPubKey, address))
        group.insert(address);
}

} // namespace

std::set<std::set<TxDestination>> CWallet::GroupLinkedAddresses()
{
    AssertLockHeld(cs_wallet);
    std::set<std::set<TxDestination>> collected;
    for (const auto& [txid, wtx] : mapWallet) {
        if (!wtx.vin.empty()) {
            std::set<TxDestination> group;
            bool fAnyInputOurs = false;
            for (const CTxIn& txin : wtx.vin) {
                if (!OwnsInput(txin))
                    continue;
                // The at() and the index are valid only because OwnsInput has just found this
                // transaction and this output in mapWallet.
                AddDestinationOf(mapWallet.at(txin.prevout.hash).vout[txin.prevout.n].scriptPubKey, group);
                fAnyInputOurs = true;
            }
            if (fAnyInputOurs) {
                for (const CTxOut& txout : wtx.vout) {
                    if (IsChangeOutput(txout))
                        AddDestinationOf(txout.scriptPubKey, group);
                }
            }
            if (!group.empty())
                collected.insert(group);
        }
        for (const CTxOut& txout : wtx.vout) {
            TxDestination address;
            if (IsMine(*this, txout.scriptPubKey) && GetScriptDestination(txout.scriptPubKey, address))
                collected.insert({address});
        }
    }

    // Merge groups that share an address.
    GroupList merged;
    std::map<TxDestination, GroupList::iterator> mapGroupOf;
    // Take {A,C} and {B} as already merged and {B,C} as next: both are hits, joined becomes
    // {A,B,C} and the two old groups are erased. Since hits is a set, a group reached through two
    // addresses is erased once.
    for (const std::set<TxDestination>& group : collected) {
        std::set<GroupList::iterator, ByGroupAddress> hits;
        for (const TxDestination& address : group) {
            const auto it = mapGroupOf.find(address);
            if (it != mapGroupOf.end())
                hits.insert(it->second);
        }
        std::set<TxDestination> joined = group;
        for (const auto& hit : hits) {
            joined.insert(hit->begin(), hit->end());
            merged.erase(hit);
        }
        const auto itJoined = merged.insert(merged.end(), std::move(joined));
        // Addresses taken over from erased groups must be repointed too, or mapGroupOf would keep
        // iterators to freed nodes.
        for (const TxDestination& address : *itJoined)
            mapGroupOf[address] = itJoined;
    }
    return {merged.begin(), merged.end()};
}
