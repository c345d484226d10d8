// The split of wallet records into sent, received and fee, per address and
// per account, and the grouping of addresses by common ownership, on records
// built by hand in a wallet without a file.
#include "wallet.h"

#include "key.h"

#include <gtest/gtest.h>

namespace {

// Each test runs on a fresh instance, so records and labels of one test are not seen by the next.
// Records go in through Add and their amounts come back through SplitOf, while labels are set
// directly on the wallet.
class WalletAmounts : public testing::Test
{
protected:
    CKeyID NewKey()
    {
        SCOPED_LOCK(wallet.cs_wallet);
        return wallet.GenerateNewKey().ComputeKeyId();
    }
    static CScript PayTo(const TxDestination& dest)
    {
        CScript script;
        script.PayTo(dest);
        return script;
    }
    // A record spending vPrevouts and paying vout, stored in the wallet.
    const CWalletTx& Add(const std::vector<COutPoint>& vPrevouts, const std::vector<CTxOut>& vout)
    {
        CTransaction tx;
        for (const COutPoint& prevout : vPrevouts)
            tx.vin.emplace_back(prevout);
        tx.vout = vout;
        SCOPED_LOCK(wallet.cs_wallet);
        // The id is the hash of the inputs and outputs, so equal arguments would land on the same
        // record. The returned reference stays in use across later Add calls, which needs a map
        // that does not move its elements.
        CWalletTx& wtx = wallet.mapWallet[tx.GetHash()];
        wtx = CWalletTx(tx);
        // Comes after the assignment, because that replaces the whole record.
        wtx.AttachToWallet(&wallet);
        return wtx;
    }
    struct Split {
        DestinationAmounts received, sent;
        // A value no test expects, so a fee that GetAmounts fails to write shows up.
        int64_t nFee = -1;
        std::string strAccount;
    };
    Split SplitOf(const CWalletTx& wtx)
    {
        Split split;
        SCOPED_LOCK(wallet.cs_wallet);
        wtx.GetAmounts(split.received, split.sent, split.nFee, split.strAccount);
        return split;
    }

    CWallet wallet;
    // No key of the wallet belongs to this id, so an output paying it counts as someone else's.
    const CKeyID foreign{uint160(12345)};
};

} // namespace

TEST_F(WalletAmounts, SentReceivedAndFeeOfEachKindOfRecord)
{
    const CKeyID k1 = NewKey(), k2 = NewKey(), kLabelled = NewKey(), kChange = NewKey();
    {
        SCOPED_LOCK(wallet.cs_wallet);
        (void)wallet.SetAddressLabel(kLabelled, "savings");
    }
    // Received from others: no inputs of ours.
    const CWalletTx& received = Add({COutPoint(uint256(1), 0)},
                                    {CTxOut(5 * COIN, PayTo(k1)), CTxOut(COIN, PayTo(foreign)), CTxOut(2 * COIN, PayTo(k2))});
    Split split = SplitOf(received);
    // The spent output is not in the wallet, so nothing was paid by us: no fee, no sent entry, and
    // the coin for foreign is not listed at all.
    EXPECT_EQ(split.nFee, 0);
    EXPECT_TRUE(split.sent.empty());
    EXPECT_EQ(split.received, (DestinationAmounts{{k1, 5 * COIN}, {k2, 2 * COIN}}));

    // Paid to another wallet, to our labelled address, and change.
    const uint256 txid = received.GetHash();
    // Spends outputs 0 and 2 of the first record, 5 + 2 = 7 coins of ours. The outputs add up to 6
    // coins and 50000, which leaves COIN - 50000 as the fee.
    const CWalletTx& paid = Add({COutPoint(txid, 0), COutPoint(txid, 2)},
                                {CTxOut(3 * COIN, PayTo(foreign)), CTxOut(COIN, PayTo(kLabelled)),
                                 CTxOut(2 * COIN + 50000, PayTo(kChange))});
    split = SplitOf(paid);
    EXPECT_EQ(split.nFee, 7 * COIN - (6 * COIN + 50000));
    // The labelled address is ours, so it stands on both sides. The change address stands on
    // neither.
    EXPECT_EQ(split.sent, (DestinationAmounts{{foreign, 3 * COIN}, {kLabelled, COIN}}));
    EXPECT_EQ(split.received, (DestinationAmounts{{kLabelled, COIN}}));
    SCOPED_LOCK(wallet.cs_wallet);
    // Change is an output of ours whose address has no label. Output 1 is ours but labelled, and
    // output 0 is not ours.
    EXPECT_TRUE(wallet.IsChangeOutput(paid.vout[2]));
    EXPECT_FALSE(wallet.IsChangeOutput(paid.vout[1]));
    EXPECT_FALSE(wallet.IsChangeOutput(paid.vout[0]));

    // Account totals: sent and fee for the sending account only.
    int64_t nReceived = -1, nSent = -1, nFee = -1;
    paid.GetAccountTotals("", nReceived, nSent, nFee);
    // The sending account is the empty one: it carries 3 + 1 = 4 coins sent and the fee. The coin
    // to the labelled address is received by "savings", not here.
    EXPECT_EQ(std::make_tuple(nReceived, nSent, nFee), std::make_tuple(int64_t(0), 4 * COIN, split.nFee));
    paid.GetAccountTotals("savings", nReceived, nSent, nFee);
    EXPECT_EQ(std::make_tuple(nReceived, nSent, nFee), std::make_tuple(COIN, int64_t(0), int64_t(0)));
    received.GetAccountTotals("", nReceived, nSent, nFee);
    // k1 and k2 have no label, so their 5 + 2 coins belong to the empty account.
    EXPECT_EQ(std::make_tuple(nReceived, nSent, nFee), std::make_tuple(7 * COIN, int64_t(0), int64_t(0)));
    received.GetAccountTotals("savings", nReceived, nSent, nFee);
    EXPECT_EQ(nReceived, 0);
}

TEST_F(WalletAmounts, AnOutputWithoutAnAddressIsListedWithTheEmptyDestination)
{
    const CKeyID k1 = NewKey(), k2 = NewKey();
    const CWalletTx& funds = Add({COutPoint(uint256(2), 0)}, {CTxOut(4 * COIN, PayTo(k1))});
    CScript multisig;
    // One signature of two is enough, and the script names two keys, so no single address stands
    // for it.
    multisig.MakeMultisig(1, {k1, k2});
    const CWalletTx& spend = Add({COutPoint(funds.GetHash(), 0)}, {CTxOut(3 * COIN, multisig)});
    const Split split = SplitOf(spend);
    EXPECT_EQ(split.sent, (DestinationAmounts{{CNoDestination(), 3 * COIN}}));
    EXPECT_EQ(split.received, (DestinationAmounts{{CNoDestination(), 3 * COIN}})); // both keys are ours
    // 4 coins in, 3 out.
    EXPECT_EQ(split.nFee, COIN);
    SCOPED_LOCK(wallet.cs_wallet);
    // Both keys are ours and nothing is labelled, yet an output without an address does not count
    // as change.
    EXPECT_FALSE(wallet.IsChangeOutput(spend.vout[0]));
}

TEST_F(WalletAmounts, AddressesSpentTogetherAndTheirChangeFormOneGroup)
{
    const CKeyID k1 = NewKey(), k2 = NewKey(), k3 = NewKey(), kAlone = NewKey(), kChange = NewKey(),
                 kLabelled = NewKey();
    {
        SCOPED_LOCK(wallet.cs_wallet);
        (void)wallet.SetAddressLabel(kLabelled, "shop");
    }
    // k2 is paid twice, in outputs 1 and 4, so that two separate spends can share it.
    const CWalletTx& funds = Add({COutPoint(uint256(3), 0)},
                                 {CTxOut(COIN, PayTo(k1)), CTxOut(COIN, PayTo(k2)), CTxOut(COIN, PayTo(k3)),
                                  CTxOut(COIN, PayTo(kAlone)), CTxOut(COIN, PayTo(k2))});
    const uint256 txid = funds.GetHash();
    Add({COutPoint(txid, 0), COutPoint(txid, 1)}, {CTxOut(COIN, PayTo(foreign)), CTxOut(COIN / 2, PayTo(kChange))});
    // Spends from k2 again, with k3, and pays a labelled address of ours.
    Add({COutPoint(txid, 4), COutPoint(txid, 2)}, {CTxOut(COIN, PayTo(kLabelled))});

    SCOPED_LOCK(wallet.cs_wallet);
    const std::set<std::set<TxDestination>> groups = wallet.GroupLinkedAddresses();
    // The first spend joins k1, k2 and its change; the second joins k2 and k3, and the shared k2
    // merges the two sets. kLabelled was paid by that group, but its label keeps it from being
    // change. kAlone was not spent, and foreign is in no group.
    const std::set<std::set<TxDestination>> expected = {
        {k1, k2, k3, kChange},
        {kAlone},
        {kLabelled},
    };
    EXPECT_EQ(groups, expected);
}

TEST_F(WalletAmounts, ChangeIsTheSumOfOurOutputsWithoutAnAddressBookEntry)
{
    const CKeyID kChange1 = NewKey(), kChange2 = NewKey(), kLabelled = NewKey();
    {
        SCOPED_LOCK(wallet.cs_wallet);
        (void)wallet.SetAddressLabel(kLabelled, "savings");
    }
    const CWalletTx& noOutputs = Add({COutPoint(uint256(1), 0)}, {});
    // The change is COIN + 5000, from the two unlabelled addresses of ours. The inputs are unknown
    // to the wallet, so change is counted without regard to who paid.
    const CWalletTx& paid = Add({COutPoint(uint256(2), 0)},
                                {CTxOut(3 * COIN, PayTo(foreign)), CTxOut(COIN, PayTo(kChange1)),
                                 CTxOut(2 * COIN, PayTo(kLabelled)), CTxOut(5000, PayTo(kChange2))});
    SCOPED_LOCK(wallet.cs_wallet);
    EXPECT_EQ(wallet.GetChange(noOutputs), 0);
    EXPECT_EQ(noOutputs.ChangeAmount(), 0);
    EXPECT_EQ(wallet.GetChange(paid), COIN + 5000);
    EXPECT_EQ(paid.ChangeAmount(), COIN + 5000);

    // Kept until the amounts are forgotten.
    (void)wallet.SetAddressLabel(kChange1, "now labelled");
    // The new label takes kChange1 out of the change, but the record still answers with the sum it
    // worked out before.
    EXPECT_EQ(paid.ChangeAmount(), COIN + 5000);
    // Goes through the map because paid is a const reference to this same record.
    wallet.mapWallet[paid.GetHash()].ForgetAmounts();
    EXPECT_EQ(paid.ChangeAmount(), 5000);
}

TEST_F(WalletAmounts, ChangeOutOfRangeThrows)
{
    const CKeyID k1 = NewKey(), k2 = NewKey();
    // The output of the first case is not ours and must throw all the same. In the second each
    // output is in range, and only the sum, MAX_AMOUNT + 1, is not.
    const struct {
        std::vector<CTxOut> vout;
    } cases[] = {
        {{CTxOut(MAX_AMOUNT + 1, PayTo(foreign))}}, // any output above the limit
        {{CTxOut(MAX_AMOUNT, PayTo(k1)), CTxOut(1, PayTo(k2))}}, // the sum above it
    };
    uint32_t n = 10;
    for (const auto& test : cases) {
        const CWalletTx& wtx = Add({COutPoint(uint256(n++), 0)}, test.vout);
        SCOPED_LOCK(wallet.cs_wallet);
        // Caught by hand so that the exact message can be compared too.
        try {
            (void)wallet.GetChange(wtx);
            ADD_FAILURE() << "no throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "CWallet::GetChange() : value out of range");
        }
    }
    SCOPED_LOCK(wallet.cs_wallet);
    // The limit itself is still in range. Add locks cs_wallet while it is already held here, so
    // the lock must allow the same thread in twice.
    EXPECT_EQ(wallet.GetChange(Add({COutPoint(uint256(99), 0)}, {CTxOut(MAX_AMOUNT, PayTo(k1))})), MAX_AMOUNT);
}
