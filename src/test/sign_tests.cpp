/*
 * Signs inputs of a small transaction, merges partly signed scriptSigs and checks which outputs a
 * key store owns. Fresh keys are made for each test, and the scripts are derived from them on
 * demand, so signatures are compared by position and by whether VerifyScript accepts them.
 * SignSignature writes its result into the shared spend transaction, so a test copies a scriptSig
 * out before signing the same input again.
 */
#include "sign.h"

#include "hash.h"
#include "interpreter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class SignTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (CKey& key : keys)
            key.GenerateNew();
        // Three outputs make index 2 the last valid one and index 3 the first out of range.
        funding.vout.resize(3);
        spend.vin.emplace_back(COutPoint(uint256(7), 0));
        spend.vout.emplace_back(1, CScript());
    }

    CKeyID Id(int i) const { return keys[i].GetPubKey().ComputeKeyId(); }

    CScript KeyHash(int i) const
    {
        CScript script;
        script.PayTo(Id(i));
        return script;
    }

    CScript TwoOfThree() const
    {
        CScript script;
        // The order of the ids matters: signatures in a complete scriptSig must follow the order
        // of their keys here.
        script.MakeMultisig(2, {Id(0), Id(1), Id(2)});
        return script;
    }

    static CScript ScriptHashOf(const CScript& redeem)
    {
        CScript script;
        script.PayTo(CScriptID(Ripemd160Sha256(redeem.begin(), redeem.end())));
        return script;
    }

    // Items pushed by a scriptSig, in order.
    static std::vector<valtype> Pushes(const CScript& scriptSig)
    {
        std::vector<valtype> items;
        CScript::const_iterator pc = scriptSig.begin();
        opcodetype opcode;
        valtype data;
        // An OP_0 arrives as an empty item, which is why the expected lists show {} for the
        // leading dummy and for missing signatures. A malformed push ends the loop and the items
        // before it are kept.
        while (scriptSig.ReadOp(pc, opcode, data))
            items.push_back(data);
        return items;
    }

    bool Verifies(const CScript& scriptPubKey, const CScript& scriptSig) const
    {
        // The closing 0 accepts whichever hash type the signature carries. The flags also run the
        // redeem script of a script-hash output and reject undefined hash types.
        return VerifyScript(scriptSig, scriptPubKey, spend, 0, SCRIPT_P2SH | SCRIPT_STRICT_ENCODING, 0);
    }

    // The partial multisig scriptSig that the store of key i alone produces.
    CScript SignedBy(int i)
    {
        CBasicKeyStore store;
        EXPECT_TRUE(store.AddKey(keys[i]));
        // False means incomplete, not untouched: one of two signatures has been written to the
        // scriptSig, which is returned as a copy because the next call replaces it.
        EXPECT_FALSE(SignSignature(store, TwoOfThree(), spend, 0, HASHTYPE_ALL));
        return spend.vin[0].scriptSig;
    }

    CKey keys[3];
    CTransaction funding;
    CTransaction spend;
};

} // namespace

TEST_F(SignTest, KeyHashInputs)
{
    CBasicKeyStore store;
    EXPECT_FALSE(SignSignature(store, KeyHash(0), spend, 0, HASHTYPE_ALL));
    EXPECT_TRUE(spend.vin[0].scriptSig.empty());

    ASSERT_TRUE(store.AddKey(keys[0]));
    ASSERT_TRUE(SignSignature(store, KeyHash(0), spend, 0, HASHTYPE_ALL));
    const std::vector<valtype> pushes = Pushes(spend.vin[0].scriptSig);
    ASSERT_EQ(pushes.size(), 1U);
    // 65 bytes of compact signature plus the hash type byte. No public key is pushed, since it can
    // be recovered from the signature and compared with the key id.
    EXPECT_EQ(pushes[0].size(), 66U);
    EXPECT_EQ(pushes[0].back(), HASHTYPE_ALL);
    EXPECT_TRUE(Verifies(KeyHash(0), spend.vin[0].scriptSig));

    // A hash type outside 1..3 is signed but fails the strict check.
    EXPECT_FALSE(SignSignature(store, KeyHash(0), spend, 0, 4));
    EXPECT_FALSE(SignSignature(store, CScript() << OP_1, spend, 0, HASHTYPE_ALL));
    // The transaction has one input, so index 1 is out of range.
    EXPECT_FALSE(SignSignature(store, KeyHash(0), spend, 1, HASHTYPE_ALL));

    funding.vout[2].scriptPubKey = KeyHash(0);
    // Only the index is changed. The prevout hash stays 7, which is not the hash of funding, so
    // the output is selected by n alone.
    spend.vin[0].prevout.n = 2;
    EXPECT_TRUE(SignSignature(store, funding, spend, 0, HASHTYPE_ALL));
    spend.vin[0].prevout.n = 3;
    EXPECT_FALSE(SignSignature(store, funding, spend, 0, HASHTYPE_ALL));
}

TEST_F(SignTest, RefusesTheUndefinedSignatureHash)
{
    CBasicKeyStore store;
    ASSERT_TRUE(store.AddKey(keys[0]));
    spend.vin.emplace_back(COutPoint(uint256(8), 0));
    // Input 1 has no output of its own: SINGLE would sign the constant one.
    EXPECT_FALSE(SignSignature(store, KeyHash(0), spend, 1, HASHTYPE_SINGLE));
    EXPECT_TRUE(spend.vin[1].scriptSig.empty());
    EXPECT_FALSE(SignSignature(store, KeyHash(0), spend, 1, HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY));
    CScript scriptSig;
    // The refusal also sits in SignWithKey itself, so a caller passing the constant directly gets
    // no signature either.
    EXPECT_FALSE(SignWithKey(Id(0), store, SIGNATURE_HASH_UNDEFINED, HASHTYPE_ALL, scriptSig));
    EXPECT_TRUE(scriptSig.empty());

    EXPECT_TRUE(SignSignature(store, KeyHash(0), spend, 1, HASHTYPE_ALL));
    // Input 0 does have an output at its own index, so SINGLE is acceptable there.
    EXPECT_TRUE(SignSignature(store, KeyHash(0), spend, 0, HASHTYPE_SINGLE));
}

TEST_F(SignTest, MultisigPartialSigningAndMerging)
{
    const CScript partial3 = SignedBy(2);
    const std::vector<valtype> pushes3 = Pushes(partial3);
    // A partial result holds the dummy and the one signature made, with no placeholder for the
    // other.
    ASSERT_EQ(pushes3.size(), 2U);
    EXPECT_TRUE(pushes3[0].empty());
    EXPECT_EQ(pushes3[1].size(), 66U);

    const CScript partial1 = SignedBy(0);
    const std::vector<valtype> pushes1 = Pushes(partial1);
    const CScript merged = MergeScriptSigs(TwoOfThree(), spend, 0, partial3, partial1);
    // Merging orders signatures by key, not by argument: key 0's comes before key 2's although
    // partial3 is passed first. Swapping the arguments must give the same script.
    EXPECT_EQ(Pushes(merged), (std::vector<valtype>{{}, pushes1[1], pushes3[1]}));
    EXPECT_TRUE(Verifies(TwoOfThree(), merged));
    EXPECT_EQ(MergeScriptSigs(TwoOfThree(), spend, 0, partial1, partial3), merged);

    const CScript self = MergeScriptSigs(TwoOfThree(), spend, 0, partial3, partial3);
    // The same signature given twice fills one slot. The second slot is padded with an empty item,
    // so the script has its full three items but does not verify.
    EXPECT_EQ(Pushes(self), (std::vector<valtype>{{}, pushes3[1], {}}));
    EXPECT_FALSE(Verifies(TwoOfThree(), self));

    // Signatures of another transaction match no key and are dropped.
    CTransaction other = spend;
    // The lock time is covered by the signature hash, so changing it alone makes both signatures
    // recover to unrelated keys.
    other.nLockTime = 9;
    EXPECT_EQ(Pushes(MergeScriptSigs(TwoOfThree(), other, 0, partial3, partial1)),
              (std::vector<valtype>{{}, {}, {}}));

    CBasicKeyStore all;
    for (const CKey& key : keys)
        ASSERT_TRUE(all.AddKey(key));
    ASSERT_TRUE(SignSignature(all, TwoOfThree(), spend, 0, HASHTYPE_ALL));
    // All three keys are held, yet signing stops at the required two: dummy plus two signatures.
    EXPECT_EQ(Pushes(spend.vin[0].scriptSig).size(), 3U);
}

TEST_F(SignTest, ScriptHashSigningAndMerging)
{
    const CScript redeem = TwoOfThree();
    const CScript out = ScriptHashOf(redeem);
    CBasicKeyStore store;
    ASSERT_TRUE(store.AddKey(keys[0]));
    // Holding a key is not enough here, because the output shows only the hash of the redeem
    // script and the store cannot supply the script yet.
    EXPECT_FALSE(SignSignature(store, out, spend, 0, HASHTYPE_ALL));
    EXPECT_TRUE(spend.vin[0].scriptSig.empty());

    ASSERT_TRUE(store.AddRedeemScript(redeem));
    EXPECT_FALSE(SignSignature(store, out, spend, 0, HASHTYPE_ALL)); // one of two
    const CScript partial1 = spend.vin[0].scriptSig;
    // The redeem script has to be the last push, where script-hash evaluation looks for it.
    EXPECT_EQ(Pushes(partial1).back(), valtype(redeem.begin(), redeem.end()));

    CBasicKeyStore other;
    ASSERT_TRUE(other.AddKey(keys[1]));
    ASSERT_TRUE(other.AddRedeemScript(redeem));
    EXPECT_FALSE(SignSignature(other, out, spend, 0, HASHTYPE_ALL));
    const CScript partial2 = spend.vin[0].scriptSig;

    const CScript merged = MergeScriptSigs(out, spend, 0, partial1, partial2);
    EXPECT_TRUE(Verifies(out, merged));
    EXPECT_EQ(MergeScriptSigs(out, spend, 0, partial1, CScript()), partial1);
    EXPECT_EQ(MergeScriptSigs(out, spend, 0, CScript(), partial2), partial2);

    CBasicKeyStore both;
    ASSERT_TRUE(both.AddKey(keys[0]));
    ASSERT_TRUE(both.AddKey(keys[1]));
    ASSERT_TRUE(both.AddRedeemScript(redeem));
    EXPECT_TRUE(SignSignature(both, out, spend, 0, HASHTYPE_ALL));

    // A redeem script that is itself a script-hash output cannot be signed.
    const CScript nested = ScriptHashOf(out);
    // The store now has both keys and both scripts, so nesting is the only reason left for the
    // failure below.
    ASSERT_TRUE(both.AddRedeemScript(out));
    EXPECT_FALSE(SignSignature(both, nested, spend, 0, HASHTYPE_ALL));
}

TEST_F(SignTest, MergeKeyHashAndNonstandard)
{
    CBasicKeyStore store;
    ASSERT_TRUE(store.AddKey(keys[0]));
    ASSERT_TRUE(SignSignature(store, KeyHash(0), spend, 0, HASHTYPE_ALL));
    const CScript signedSig = spend.vin[0].scriptSig;
    EXPECT_EQ(MergeScriptSigs(KeyHash(0), spend, 0, CScript(), signedSig), signedSig);
    // A lone OP_0 pushes an empty item and counts as no signature, so the signed side wins from
    // either position.
    EXPECT_EQ(MergeScriptSigs(KeyHash(0), spend, 0, signedSig, CScript() << OP_0), signedSig);
    const CScript nonstandard = CScript() << OP_1 << OP_1;
    // With no template to follow, the side leaving more stack items wins, two against one here,
    // and a tie keeps the first. The winner is rebuilt from its values, so OP_3 comes back as a
    // push of the byte 3.
    EXPECT_EQ(MergeScriptSigs(nonstandard, spend, 0, CScript() << OP_2, CScript() << OP_3 << OP_4),
              CScript() << valtype{3} << valtype{4});
    EXPECT_EQ(MergeScriptSigs(nonstandard, spend, 0, CScript() << OP_2, CScript() << OP_3), CScript() << valtype{2});
}

TEST_F(SignTest, Ownership)
{
    CBasicKeyStore store;
    ASSERT_TRUE(store.AddKey(keys[0]));
    CScript oneOfTwo;
    oneOfTwo.MakeMultisig(1, {Id(0), Id(1)});
    EXPECT_TRUE(IsMine(store, KeyHash(0)));
    EXPECT_FALSE(IsMine(store, KeyHash(1)));
    // One key could spend this output, but a multisig counts as owned only when all of its keys
    // are held.
    EXPECT_FALSE(IsMine(store, oneOfTwo));
    EXPECT_FALSE(IsMine(store, CScript() << OP_1));
    const CKeyID id0 = Id(0), id1 = Id(1);
    const std::vector<valtype> keyIds = {valtype(id0.begin(), id0.end()), valtype(id1.begin(), id1.end()),
                                         valtype(3, 1)};
    // The three-byte item is not the length of a key id and is simply not counted, leaving id0 as
    // the only key held.
    EXPECT_EQ(CountKeysHeld(keyIds, store), 1U);

    const CScript redeem = KeyHash(1);
    const CScriptID redeemId(Ripemd160Sha256(redeem.begin(), redeem.end()));
    ASSERT_TRUE(store.AddRedeemScript(redeem));
    EXPECT_FALSE(IsMine(store, ScriptHashOf(redeem)));
    // A script-hash destination asks only whether the redeem script is known, whereas the output
    // script above also needs the key inside it.
    EXPECT_TRUE(IsMine(store, TxDestination(redeemId)));
    ASSERT_TRUE(store.AddKey(keys[1]));
    EXPECT_TRUE(IsMine(store, ScriptHashOf(redeem)));
    EXPECT_TRUE(IsMine(store, oneOfTwo));

    EXPECT_TRUE(IsMine(store, TxDestination(Id(0))));
    EXPECT_FALSE(IsMine(store, TxDestination(Id(2))));
    EXPECT_FALSE(IsMine(store, TxDestination(CNoDestination())));
}
