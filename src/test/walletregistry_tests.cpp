/*
 * Tests the wallet registry's functions with fake wallets that record the calls they get instead
 * of acting on them. Every fake in a test appends "name call" to the fixture's one journal, so a
 * single vector comparison checks who was called, in what order and where a walk stopped. The
 * registry outlives a test, so wallets attached in one test must be gone before the next begins.
 */
#include "walletregistry.h"

#include "block.h"
#include "chain.h"
#include "transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes each call it receives into a shared journal.
class CJournalWallet : public CWalletInterface
{
public:
    CJournalWallet(std::vector<std::string>& vJournalIn, const char* pszNameIn, bool fHoldsTxIn = false)
        : vJournal(vJournalIn), strName(pszNameIn), fHoldsTx(fHoldsTxIn)
    {
    }
    bool AddIfRelevant(const uint256&, const CTransaction&, const CBlock* pblock, bool fUpdate, bool) override
    {
        // A null block with fUpdate set gives "tx update"; a block without it gives "tx block".
        // The last flag is not recorded.
        Note(std::string("tx") + (pblock ? " block" : "") + (fUpdate ? " update" : ""));
        return false;
    }
    void StoreBestBlockLocator(const CBlockLocator&) override { Note("locator"); }
    void NotifyTxUpdated(const uint256&) override { Note("updated"); }
    void ResendWalletTransactions() override { Note("resend"); }
    bool FindWalletTx(const uint256&, CWalletTx&) const override
    {
        // Note is not const, so this const method appends through the reference itself.
        vJournal.push_back(strName + " find");
        return fHoldsTx;
    }
    void LogBlockCredit(const CBlock&) override { Note("credit"); }

private:
    void Note(const std::string& strCall) { vJournal.push_back(strName + " " + strCall); }

    std::vector<std::string>& vJournal;
    std::string strName;
    bool fHoldsTx;
};

class WalletRegistry : public testing::Test
{
protected:
    // The set still points to wallets local to the test body, already destroyed here; clearing it
    // keeps later walks from calling them.
    void TearDown() override { setRegisteredWallets.clear(); }

    // Every walk once.
    void WalkAll()
    {
        NotifyWalletsOfTx(uint256(1), CTransaction(), nullptr, true);
        const CBlock block;
        NotifyWalletsOfTx(uint256(1), CTransaction(), &block, false);
        StoreBestBlockLocatorInWallets(CBlockLocator());
        NotifyWalletsTxUpdated(uint256(1));
        ResendWalletsTransactions();
        LogWalletsBlockCredit(block);
    }

    std::vector<std::string> vJournal;
};

TEST_F(WalletRegistry, WalksReachEveryRegisteredWalletInPointerOrder)
{
    WalkAll();
    EXPECT_TRUE(vJournal.empty());

    CJournalWallet wallets[2] = {{vJournal, "first"}, {vJournal, "second"}};
    // Attached in reverse: array addresses ascend, so "first" still leads if the walk goes by
    // pointer, not by attachment.
    AttachWallet(&wallets[1]);
    AttachWallet(&wallets[0]);
    // A repeated attach must not double the calls: six walks over two wallets give twelve entries.
    AttachWallet(&wallets[0]);
    WalkAll();
    const std::vector<std::string> expected = {
        "first tx update", "second tx update", "first tx block", "second tx block", "first locator",
        "second locator",  "first updated",    "second updated", "first resend",   "second resend",
        "first credit",    "second credit"};
    EXPECT_EQ(vJournal, expected);

    DetachWallet(&wallets[0]);
    DetachWallet(&wallets[0]);
    vJournal.clear();
    ResendWalletsTransactions();
    EXPECT_EQ(vJournal, std::vector<std::string>{"second resend"});
}

TEST_F(WalletRegistry, FindingStopsAtTheFirstWalletThatHoldsTheTransaction)
{
    CJournalWallet wallets[3] = {{vJournal, "a"}, {vJournal, "b", true}, {vJournal, "c", true}};
    for (CJournalWallet& wallet : wallets)
        AttachWallet(&wallet);
    // The walk only passes the reference on; these wallets never touch it.
    alignas(std::max_align_t) unsigned char storage[1];
    CWalletTx& wtx = *reinterpret_cast<CWalletTx*>(storage);
    EXPECT_TRUE(FindTxInWallets(uint256(9), wtx));
    // "c" holds the transaction too, but is not asked once "b" has answered.
    EXPECT_EQ(vJournal, (std::vector<std::string>{"a find", "b find"}));
    DetachWallet(&wallets[1]);
    DetachWallet(&wallets[2]);
    EXPECT_FALSE(FindTxInWallets(uint256(9), wtx));
}

TEST_F(WalletRegistry, RequestsAreCountedOnlyForTrackedIds)
{
    CJournalWallet wallet(vJournal, "w");
    // An existing entry, even at 0, is what makes an id tracked.
    wallet.mapRelayRequests[uint256(5)] = 0;
    NoteWalletTxRequest(uint256(5)); // not registered yet
    AttachWallet(&wallet);
    NoteWalletTxRequest(uint256(5));
    NoteWalletTxRequest(uint256(5));
    NoteWalletTxRequest(uint256(6));
    // Comparing the whole map also proves that the request for 6 created no entry.
    EXPECT_EQ(wallet.mapRelayRequests, (std::map<uint256, int>{{uint256(5), 2}}));
}

} // namespace
