#include "rpcrawtransaction.h"

#include "base58.h"
#include "chain.h"
#include "hash.h"
#include "interpreter.h"
#include "sigcache.h"
#include "sign.h"
#include "strencodings.h"
#include "test/txbuilder.h"
#include "txdb.h"
#include "txmempool.h"
#include "ui_interface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Funded coins of a CTxBuilder as the tip cache, an empty pool, and a few
// keys and scripts for signing.
class RawTxSigning : public ::testing::Test
{
protected:
    void SetUp() override
    {
        nSavedBestHeight = nBestHeight;
        nBestHeight = builder.tip.nHeight;
        pCoinsCache = &builder.view;
        ClearPool();
        for (CKey& key : keys)
            key.GenerateNew();
    }
    void TearDown() override
    {
        ClearPool();
        pCoinsCache = nullptr;
        nBestHeight = nSavedBestHeight;
    }

    static void ClearPool()
    {
        SCOPED_LOCK(mempool.cs);
        mempool.mapTransactions.clear();
        mempool.mapSpentBy.clear();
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
        script.MakeMultisig(2, {Id(0), Id(1), Id(2)});
        return script;
    }

    static CScript ScriptHashOf(const CScript& redeem)
    {
        CScript script;
        script.PayTo(CScriptID(Ripemd160Sha256(redeem.begin(), redeem.end())));
        return script;
    }

    // An unsigned transaction spending prevouts into nOutputs outputs.
    static CTransaction Unsigned(const std::vector<COutPoint>& prevouts, int nOutputs = 1)
    {
        CTransaction tx;
        for (const COutPoint& prevout : prevouts)
            tx.vin.emplace_back(prevout);
        for (int i = 0; i < nOutputs; i++)
            tx.vout.emplace_back(1000, CScript() << OP_1);
        return tx;
    }

    // One signing call over variants with keystore; returns "complete".
    static bool SignCall(const CKeyStore& keystore, std::vector<CTransaction> vVariants, CTransaction& merged,
                         int nHashType = HASHTYPE_ALL)
    {
        merged = vVariants.at(0);
        CRawTxPrevouts prevouts;
        prevouts.LoadFromChainAndPool(merged);
        return SignRawTransactionInputs(keystore, prevouts, merged, vVariants, nHashType);
    }

    CTxBuilder builder;
    CKey keys[3];
    int nSavedBestHeight = -1;
};

TEST(RawTxForm, DecodersDifferOnTrailingBytes)
{
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256(5), 7), CScript() << OP_1, 42);
    tx.vout.emplace_back(50 * COIN, CScript() << OP_2);
    tx.nLockTime = 0xFFFFFFF0;
    const std::string hex = EncodeRawTransaction(tx);
    EXPECT_EQ(hex.substr(0, 10), "0100000001");

    std::vector<unsigned char> bytes = HexToBytes(hex);
    CTransaction decoded;
    ASSERT_TRUE(DecodeRawTransaction(bytes, decoded));
    EXPECT_EQ(decoded, tx);

    std::vector<CTransaction> vVariants;
    std::vector<unsigned char> twice = bytes;
    twice.insert(twice.end(), bytes.begin(), bytes.end());
    ASSERT_TRUE(DecodeRawTransactionVariants(twice, vVariants));
    EXPECT_EQ(vVariants, (std::vector<CTransaction>{tx, tx}));

    bytes.push_back(0x01); // not a whole transaction
    EXPECT_TRUE(DecodeRawTransaction(bytes, decoded)) << "one transaction is read, the rest ignored";
    EXPECT_EQ(decoded, tx);
    EXPECT_FALSE(DecodeRawTransactionVariants(bytes, vVariants)) << "the variants reader wants whole transactions";

    for (const char* pszBad : {"00", "01000000", "0100000001"})
        EXPECT_FALSE(DecodeRawTransaction(HexToBytes(pszBad), decoded)) << pszBad;
    // A count far beyond the data fails without allocating for it.
    EXPECT_FALSE(DecodeRawTransaction(HexToBytes("01000000fe00000002"), decoded));
}

TEST(RawTxForm, EmptyTransactionHex)
{
    EXPECT_EQ(EncodeRawTransaction(CTransaction()), "01000000000000000000");
}

TEST(RawTxForm, SigHashNamesAreExact)
{
    const std::pair<const char*, int> table[] = {
        {"ALL", 1}, {"ALL|ANYONECANPAY", 129}, {"NONE", 2}, {"NONE|ANYONECANPAY", 130},
        {"SINGLE", 3}, {"SINGLE|ANYONECANPAY", 131},
    };
    for (const auto& [pszName, nExpected] : table) {
        int nHashType = 0;
        EXPECT_TRUE(SigHashTypeFromName(pszName, nHashType)) << pszName;
        EXPECT_EQ(nHashType, nExpected) << pszName;
    }
    int nHashType = 0;
    for (const char* pszBad : {"all", "", "ALL ", "ANYONECANPAY", "1"})
        EXPECT_FALSE(SigHashTypeFromName(pszBad, nHashType)) << pszBad;
}

TEST_F(RawTxSigning, PrivateViewSeesChainAndPoolThenIsCut)
{
    const COutPoint confirmed = builder.Fund(COIN, 2);
    const CTransaction pooled = builder.Spend({builder.Fund(COIN)}, 1, 0);
    {
        SCOPED_LOCK(cs_main);
        CValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(pooled, state, true, false, nullptr));
    }
    const COutPoint fromPool(pooled.GetHash(), 0);
    const COutPoint later = builder.Fund(COIN); // funded before the load, looked up only after it

    CRawTxPrevouts prevouts;
    prevouts.LoadFromChainAndPool(Unsigned({confirmed, fromPool}));
    ASSERT_NE(prevouts.FindScript(confirmed), nullptr);
    EXPECT_EQ(*prevouts.FindScript(confirmed), builder.scriptPubKey);
    ASSERT_NE(prevouts.FindScript(fromPool), nullptr) << "pool outputs are seen";
    EXPECT_EQ(prevouts.FindScript(COutPoint(confirmed.hash, 2)), nullptr) << "beyond the record";
    EXPECT_EQ(prevouts.FindScript(later), nullptr) << "after the load the view asks nothing further";
}

TEST_F(RawTxSigning, GivenOutputsAgainstKnownOnes)
{
    const COutPoint coin = builder.Fund(COIN, 3);
    const COutPoint spent(coin.hash, 1);
    builder.view.GetCoins(coin.hash).vout[1].SetNull();
    CRawTxPrevouts prevouts;
    prevouts.LoadFromChainAndPool(Unsigned({coin}));

    CScript known;
    EXPECT_FALSE(prevouts.AddGivenOutput(coin, KeyHash(1), known));
    EXPECT_EQ(known, builder.scriptPubKey);
    EXPECT_EQ(*prevouts.FindScript(coin), builder.scriptPubKey) << "a refused output is not recorded";
    EXPECT_TRUE(prevouts.AddGivenOutput(coin, builder.scriptPubKey, known));

    // A spent output takes any script; once given, it is known.
    EXPECT_EQ(prevouts.FindScript(spent), nullptr);
    EXPECT_TRUE(prevouts.AddGivenOutput(spent, KeyHash(1), known));
    EXPECT_FALSE(prevouts.AddGivenOutput(spent, KeyHash(2), known));
    EXPECT_EQ(known, KeyHash(1));

    // Beyond the known record: accepted; a huge index is only a map key.
    for (uint32_t n : {5u, 4000000000u, 0xFFFFFFFFu}) {
        EXPECT_TRUE(prevouts.AddGivenOutput(COutPoint(coin.hash, n), KeyHash(2), known)) << n;
        ASSERT_NE(prevouts.FindScript(COutPoint(coin.hash, n)), nullptr);
        EXPECT_EQ(*prevouts.FindScript(COutPoint(coin.hash, n)), KeyHash(2));
    }
    EXPECT_EQ(prevouts.FindScript(COutPoint(coin.hash, 6)), nullptr);
}

TEST_F(RawTxSigning, KeyHashInputsSignAndVerifyFromTheCache)
{
    const COutPoint coin = builder.Fund(COIN, 3);
    std::vector<COutPoint> prevouts;
    for (uint32_t n = 0; n < 3; n++)
        prevouts.emplace_back(coin.hash, n);
    const CTransaction unsignedTx = Unsigned(prevouts, 2);

    sigCache.Clear();
    CTransaction merged;
    EXPECT_TRUE(SignCall(builder.keystore, {unsignedTx}, merged));
    EXPECT_EQ(sigCache.size(), 3u) << "each signature verified and cached once";
    for (unsigned int i = 0; i < 3; i++) {
        const valtype sig(merged.vin[i].scriptSig.begin() + 1, merged.vin[i].scriptSig.end());
        ASSERT_EQ(sig.size(), 66u);
        const uint256 hash = SignatureHash(builder.scriptPubKey, merged, i, HASHTYPE_ALL);
        EXPECT_TRUE(sigCache.Contains(hash, valtype(sig.begin(), sig.end() - 1), builder.key.GetPubKey().ComputeKeyId()));
    }

    // Signing the result again with no keys keeps it complete.
    CTransaction again;
    EXPECT_TRUE(SignCall(CBasicKeyStore(), {merged}, again));
    EXPECT_EQ(again, merged);

    // A transaction without inputs is complete and unchanged.
    CTransaction none;
    EXPECT_TRUE(SignCall(CBasicKeyStore(), {Unsigned({})}, none));
    EXPECT_EQ(none, Unsigned({}));
}

TEST_F(RawTxSigning, UnknownInputIsLeftAlone)
{
    CTransaction unknown = Unsigned({COutPoint(uint256(999), 0), builder.Fund(COIN)});
    unknown.vin[0].scriptSig = CScript() << OP_7;
    CTransaction merged;
    EXPECT_FALSE(SignCall(builder.keystore, {unknown}, merged));
    EXPECT_EQ(merged.vin[0].scriptSig, CScript() << OP_7);
    EXPECT_EQ(merged.vin[1].scriptSig.size(), 67u) << "the known input is still signed";
}

TEST_F(RawTxSigning, TwoOfThreeSignedApartAndMergedWithoutKeys)
{
    const CScript redeem = TwoOfThree();
    const COutPoint bare = builder.FundTo(redeem, COIN);
    const COutPoint hashed = builder.FundTo(ScriptHashOf(redeem), COIN);
    const CTransaction unsignedTx = Unsigned({bare, hashed});

    CTransaction byA, byC, merged;
    CBasicKeyStore storeA, storeC;
    ASSERT_TRUE(storeA.AddKey(keys[0]) && storeA.AddRedeemScript(redeem));
    ASSERT_TRUE(storeC.AddKey(keys[2]) && storeC.AddRedeemScript(redeem));
    EXPECT_FALSE(SignCall(storeA, {unsignedTx}, byA));
    EXPECT_FALSE(SignCall(storeC, {unsignedTx}, byC));
    EXPECT_TRUE(SignCall(CBasicKeyStore(), {byA, byC}, merged));
    EXPECT_FALSE(SignCall(CBasicKeyStore(), {byA, unsignedTx}, merged)) << "one signature is not enough";

    // A signs, then C signs A's result.
    EXPECT_TRUE(SignCall(storeC, {byA}, merged));
}

TEST_F(RawTxSigning, SingleLeavesInputsWithoutOutputUnsigned)
{
    const COutPoint coin = builder.Fund(COIN, 2);
    const CTransaction unsignedTx = Unsigned({coin, COutPoint(coin.hash, 1)}, 1);
    for (int nHashType : {int(HASHTYPE_SINGLE), HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY}) {
        CTransaction merged;
        EXPECT_FALSE(SignCall(builder.keystore, {unsignedTx}, merged, nHashType));
        EXPECT_EQ(merged.vin[0].scriptSig.size(), 67u);
        EXPECT_EQ(merged.vin[0].scriptSig.back(), nHashType);
        EXPECT_TRUE(merged.vin[1].scriptSig.empty()) << "no output of its own";

        // A valid signature in a variant still merges in.
        CTransaction other = unsignedTx;
        ASSERT_TRUE(SignSignature(builder.keystore, builder.scriptPubKey, other, 1, HASHTYPE_ALL));
        EXPECT_TRUE(SignCall(builder.keystore, {unsignedTx, other}, merged, nHashType));
        EXPECT_EQ(merged.vin[1].scriptSig, other.vin[1].scriptSig);
    }
}

TEST_F(RawTxSigning, ShorterVariantIsSkippedWhereItLacksAnInput)
{
    const COutPoint coin = builder.Fund(COIN, 2);
    const CTransaction unsignedTx = Unsigned({coin, COutPoint(coin.hash, 1)});
    CTransaction shorter = Unsigned({coin});
    ASSERT_TRUE(SignSignature(builder.keystore, builder.scriptPubKey, shorter, 0, HASHTYPE_ALL));

    CTransaction merged;
    EXPECT_FALSE(SignCall(CBasicKeyStore(), {unsignedTx, shorter}, merged));
    EXPECT_TRUE(merged.vin[1].scriptSig.empty());
    // Its first input's signature covers another transaction and does not verify here.
    EXPECT_FALSE(VerifyScript(merged.vin[0].scriptSig, builder.scriptPubKey, merged, 0, SCRIPT_P2SH, 0));

    EXPECT_TRUE(SignCall(builder.keystore, {unsignedTx, shorter}, merged));
}

TEST_F(RawTxSigning, HugeGivenOutputIndexSigns)
{
    const uint256 txid(4242);
    const CTransaction unsignedTx = Unsigned({COutPoint(txid, 4000000000u)});
    CTransaction merged = unsignedTx;
    CRawTxPrevouts prevouts;
    prevouts.LoadFromChainAndPool(merged);
    CScript known;
    ASSERT_TRUE(prevouts.AddGivenOutput(COutPoint(txid, 4000000000u), builder.scriptPubKey, known));
    EXPECT_TRUE(SignRawTransactionInputs(builder.keystore, prevouts, merged, {unsignedTx}, HASHTYPE_ALL));
}

} // namespace

namespace {

std::vector<std::string> MemberNamesOf(const JSONValue& object)
{
    std::vector<std::string> names;
    for (const JSONMember& member : object.getObj())
        names.push_back(member.name);
    return names;
}

JSONValue Describe(const CScript& script)
{
    JSONValue out(JSONObject{});
    DescribeScriptPubKey(script, out);
    return out;
}

// The destinations and versions the addresses of out decode to.
void ExpectAddresses(const JSONValue& out, const std::vector<TxDestination>& dests, unsigned char nKeyVersion,
                     unsigned char nScriptVersion)
{
    const JSONArray& addresses = out["addresses"].getArray();
    ASSERT_EQ(addresses.size(), dests.size());
    for (size_t i = 0; i < dests.size(); ++i) {
        CSarvexAddress address;
        ASSERT_TRUE(address.ParseString(addresses[i].getStr()));
        EXPECT_EQ(address.GetDestination(), dests[i]) << i;
        EXPECT_EQ(address.GetVersion(), dests[i].index() == 1 ? nKeyVersion : nScriptVersion) << i;
    }
}

} // namespace

TEST(DescribeScriptPubKey, EachTemplateAndTheRest)
{
    const CKeyID a(uint160(0x1111)), b(uint160(0x2222));
    const CScriptID s(uint160(0x3333));
    CScript keyHash, scriptHash, multisig, badMultisig, oddBytes;
    keyHash.PayTo(a);
    scriptHash.PayTo(s);
    multisig.MakeMultisig(2, {a, b, a});
    badMultisig.MakeMultisig(3, {a, b});
    oddBytes << OP_RETURN << valtype{1, 2, 3};

    for (const bool fTest : {false, true}) {
        fTestNetwork = fTest;
        const unsigned char nKey = fTest ? PUBKEY_ADDRESS_TEST : PUBKEY_ADDRESS;
        const unsigned char nScript = fTest ? SCRIPT_ADDRESS_TEST : SCRIPT_ADDRESS;

        for (const CScript& script : {CScript(), badMultisig, oddBytes}) {
            const JSONValue out = Describe(script);
            EXPECT_EQ(MemberNamesOf(out), (std::vector<std::string>{"asm", "hex", "type"}));
            EXPECT_EQ(out["asm"].getStr(), script.ToAsmString());
            EXPECT_EQ(out["hex"].getStr(), BytesToHex(script.begin(), script.end()));
            EXPECT_EQ(out["type"].getStr(), "nonstandard");
        }

        const std::vector<std::string> full = {"asm", "hex", "reqSigs", "type", "addresses"};
        const JSONValue key = Describe(keyHash);
        EXPECT_EQ(MemberNamesOf(key), full);
        EXPECT_EQ(key["asm"].getStr(), BytesToHex(a.begin(), a.end()) + " OP_CHECKSIG");
        EXPECT_EQ(key["hex"].getStr(), "14" + BytesToHex(a.begin(), a.end()) + "ac");
        EXPECT_EQ(key["reqSigs"].getInt64(), 1);
        EXPECT_EQ(key["type"].getStr(), "pubkeyhash");
        ExpectAddresses(key, {a}, nKey, nScript);

        const JSONValue script = Describe(scriptHash);
        EXPECT_EQ(MemberNamesOf(script), full);
        EXPECT_EQ(script["reqSigs"].getInt64(), 1);
        EXPECT_EQ(script["type"].getStr(), "scripthash");
        ExpectAddresses(script, {s}, nKey, nScript);

        const JSONValue multi = Describe(multisig);
        EXPECT_EQ(MemberNamesOf(multi), full);
        EXPECT_EQ(multi["reqSigs"].getInt64(), 2);
        EXPECT_EQ(multi["type"].getStr(), "multisig");
        ExpectAddresses(multi, {a, b, a}, nKey, nScript);
    }
    fTestNetwork = false;

    // Members are appended to what the object holds.
    JSONValue out(JSONObject{});
    out.push_back("hex", "first");
    DescribeScriptPubKey(CScript(), out);
    EXPECT_EQ(MemberNamesOf(out), (std::vector<std::string>{"hex", "asm", "hex", "type"}));
    EXPECT_EQ(out["hex"].getStr(), "first");
}
