/*
 * Tests raw transactions at three levels: encoding and signing functions called directly, commands
 * dispatched by name with JSON text, and the same commands on a chain of mined blocks. For
 * signing, the global pCoinsCache points at a CTxBuilder's coins; CRawTxPrevouts collects the
 * spent scripts from there and the pool, and SignRawTransactionInputs merges the variants into one
 * transaction. Commands go through Call, which turns a thrown JSON error into code and text, so
 * success and failure are compared alike. The tests change process-wide globals, among them
 * pCoinsCache, nBestHeight, pwalletMain, vNodes and fTestNetwork, and must put them back.
 */
#include "rpcrawtransaction.h"

#include "base58.h"
#include "chain.h"
#include "hash.h"
#include "interpreter.h"
#include "json.h"
#include "net.h"
#include "sarvexrpc.h"
#include "sigcache.h"
#include "sign.h"
#include "strencodings.h"
#include "test/chainfixture.h"
#include "test/nettestutil.h"
#include "test/txbuilder.h"
#include "txdb.h"
#include "txmempool.h"
#include "ui_interface.h"
#include "wallet.h"
#include "walletinterface.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        // Kept for TearDown, since the height is a global that other tests read too.
        nSavedBestHeight = nBestHeight;
        nBestHeight = builder.tip.nHeight;
        // Points into a member of this fixture and owns nothing. Coins funded through builder
        // later in a test are visible here at once.
        pCoinsCache = &builder.view;
        ClearPool();
        for (CKey& key : keys)
            key.GenerateNew();
    }
    // Runs before the members are destroyed, so the global is cleared while builder still exists
    // and never points at a dead view.
    void TearDown() override
    {
        ClearPool();
        pCoinsCache = nullptr;
        nBestHeight = nSavedBestHeight;
    }

    // Both maps are emptied under one lock, so neither keeps entries for a transaction the other
    // has dropped. It runs before and after each test, as the pool is shared by the process.
    static void ClearPool()
    {
        SCOPED_LOCK(mempool.cs);
        mempool.mapTransactions.clear();
        mempool.mapSpentBy.clear();
    }

    // i must be 0, 1 or 2, the indexes of keys. The keys are generated anew for each test, so ids
    // differ between runs and no expected text may contain them literally.
    CKeyID Id(int i) const { return keys[i].GetPubKey().ComputeKeyId(); }

    CScript KeyHash(int i) const
    {
        CScript script;
        script.PayTo(Id(i));
        return script;
    }

    // The ids go in by fixed order, so repeated calls in one test give the same bytes and with
    // them the same script hash.
    CScript TwoOfThree() const
    {
        CScript script;
        script.MakeMultisig(2, {Id(0), Id(1), Id(2)});
        return script;
    }

    static CScript ScriptHashOf(const CScript& redeem)
    {
        CScript script;
        // The id is the Ripemd160Sha256 of the complete redeem script. A signer therefore needs
        // exactly these bytes to spend such an output.
        script.PayTo(CScriptID(Ripemd160Sha256(redeem.begin(), redeem.end())));
        return script;
    }

    // An unsigned transaction spending prevouts into nOutputs outputs.
    static CTransaction Unsigned(const std::vector<COutPoint>& prevouts, int nOutputs = 1)
    {
        // Inputs start with an empty scriptSig. Each output carries 1000 and the one-opcode script
        // OP_1; the signing calls here are judged by scripts, not by amounts. An empty prevouts
        // list gives a transaction without inputs, which one test uses as an edge case.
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
        // The first variant is the base that the others are merged into. at(0) throws on an empty
        // list, so at least one variant is required.
        merged = vVariants.at(0);
        CRawTxPrevouts prevouts;
        // Has to come before signing: an input whose script is not found by this load cannot be
        // signed and makes the result incomplete.
        prevouts.LoadFromChainAndPool(merged);
        return SignRawTransactionInputs(keystore, prevouts, merged, vVariants, nHashType);
    }

    // Owns the view that pCoinsCache points at, and the key its funded coins pay to.
    CTxBuilder builder;
    CKey keys[3];
    // The global height found by SetUp, written back by TearDown.
    int nSavedBestHeight = -1;
};

TEST(RawTxForm, DecodersDifferOnTrailingBytes)
{
    // Each field gets a value of its own (index 7, sequence 42, a lock time near the 32-bit
    // limit), so fields that were swapped or cut short in the round trip would not compare equal.
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256(5), 7), CScript() << OP_1, 42);
    tx.vout.emplace_back(50 * COIN, CScript() << OP_2);
    tx.nLockTime = 0xFFFFFFF0;
    const std::string hex = EncodeRawTransaction(tx);
    // The version 1 as four little-endian bytes, 01000000, and then the input count 01.
    EXPECT_EQ(hex.substr(0, 10), "0100000001");

    std::vector<unsigned char> bytes = HexToBytes(hex);
    CTransaction decoded;
    ASSERT_TRUE(DecodeRawTransaction(bytes, decoded));
    EXPECT_EQ(decoded, tx);

    std::vector<CTransaction> vVariants;
    std::vector<unsigned char> twice = bytes;
    // Two whole transactions back to back are what the variants reader expects: it goes on until
    // the bytes are used up and gives one entry per transaction.
    twice.insert(twice.end(), bytes.begin(), bytes.end());
    ASSERT_TRUE(DecodeRawTransactionVariants(twice, vVariants));
    EXPECT_EQ(vVariants, (std::vector<CTransaction>{tx, tx}));

    bytes.push_back(0x01); // not a whole transaction
    // The same bytes are judged differently by the two readers. decoderawtransaction and
    // sendrawtransaction rely on the tolerant one, signrawtransaction on the strict one.
    EXPECT_TRUE(DecodeRawTransaction(bytes, decoded)) << "one transaction is read, the rest ignored";
    EXPECT_EQ(decoded, tx);
    EXPECT_FALSE(DecodeRawTransactionVariants(bytes, vVariants)) << "the variants reader wants whole transactions";

    // Cut off at three places: inside the version, right after it, and after a count that promises
    // one input.
    for (const char* pszBad : {"00", "01000000", "0100000001"})
        EXPECT_FALSE(DecodeRawTransaction(HexToBytes(pszBad), decoded)) << pszBad;
    // A count far beyond the data fails without allocating for it.
    EXPECT_FALSE(DecodeRawTransaction(HexToBytes("01000000fe00000002"), decoded));
}

TEST(RawTxForm, EmptyTransactionHex)
{
    // Ten bytes: four for the version, 00 for no inputs, 00 for no outputs and four for the lock
    // time.
    EXPECT_EQ(EncodeRawTransaction(CTransaction()), "01000000000000000000");
}

TEST(RawTxForm, SigHashNamesAreExact)
{
    // The suffix adds 128 to the base type: 1, 2 and 3 become 129, 130 and 131.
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
    // Near misses are refused: other case, a trailing blank, the suffix without a base type, and
    // the number in place of its name.
    for (const char* pszBad : {"all", "", "ALL ", "ANYONECANPAY", "1"})
        EXPECT_FALSE(SigHashTypeFromName(pszBad, nHashType)) << pszBad;
}

TEST_F(RawTxSigning, PrivateViewSeesChainAndPoolThenIsCut)
{
    // Two outputs, so the indexes 0 and 1 exist and index 2 is the first one past the end.
    const COutPoint confirmed = builder.Fund(COIN, 2);
    const CTransaction pooled = builder.Spend({builder.Fund(COIN)}, 1, 0);
    {
        // The pool is entered by the regular path under cs_main, so the transaction has to be a
        // valid spend of a funded coin and not just any bytes.
        SCOPED_LOCK(cs_main);
        CValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(pooled, state, true, false, nullptr));
    }
    const COutPoint fromPool(pooled.GetHash(), 0);
    const COutPoint later = builder.Fund(COIN); // funded before the load, looked up only after it

    CRawTxPrevouts prevouts;
    // The load looks up the transactions named by these inputs. What is not named here stays
    // unknown to prevouts, even when the coin exists in the view.
    prevouts.LoadFromChainAndPool(Unsigned({confirmed, fromPool}));
    // FindScript answers with a pointer that is null for an unknown output, hence the ASSERT
    // before it is followed.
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
    // Nulling the output marks it as spent. It must happen before the load below, which reads the
    // record as it stands at that moment.
    builder.view.GetCoins(coin.hash).vout[1].SetNull();
    CRawTxPrevouts prevouts;
    prevouts.LoadFromChainAndPool(Unsigned({coin}));

    CScript known;
    // A script that differs from the one already known is refused, and the known one is handed
    // back through the last argument. The signrawtransaction command shows both in its mismatch
    // error.
    EXPECT_FALSE(prevouts.AddGivenOutput(coin, KeyHash(1), known));
    EXPECT_EQ(known, builder.scriptPubKey);
    EXPECT_EQ(*prevouts.FindScript(coin), builder.scriptPubKey) << "a refused output is not recorded";
    // Repeating the known script is no conflict, so a caller may describe outputs the node has
    // already.
    EXPECT_TRUE(prevouts.AddGivenOutput(coin, builder.scriptPubKey, known));

    // A spent output takes any script; once given, it is known.
    EXPECT_EQ(prevouts.FindScript(spent), nullptr);
    // The first given script fills the gap and from then on counts as known, so a different one
    // for the same output is refused just as for an unspent coin.
    EXPECT_TRUE(prevouts.AddGivenOutput(spent, KeyHash(1), known));
    EXPECT_FALSE(prevouts.AddGivenOutput(spent, KeyHash(2), known));
    EXPECT_EQ(known, KeyHash(1));

    // Beyond the known record: accepted; a huge index is only a map key.
    for (uint32_t n : {5u, 4000000000u, 0xFFFFFFFFu}) {
        EXPECT_TRUE(prevouts.AddGivenOutput(COutPoint(coin.hash, n), KeyHash(2), known)) << n;
        // Checked right after each insertion, while the loop goes on to add larger indexes to the
        // same transaction.
        ASSERT_NE(prevouts.FindScript(COutPoint(coin.hash, n)), nullptr);
        EXPECT_EQ(*prevouts.FindScript(COutPoint(coin.hash, n)), KeyHash(2));
    }
    // Giving index 5 and far larger ones fills in nothing between them; index 6 stays unknown.
    EXPECT_EQ(prevouts.FindScript(COutPoint(coin.hash, 6)), nullptr);
}

TEST_F(RawTxSigning, KeyHashInputsSignAndVerifyFromTheCache)
{
    const COutPoint coin = builder.Fund(COIN, 3);
    std::vector<COutPoint> prevouts;
    for (uint32_t n = 0; n < 3; n++)
        prevouts.emplace_back(coin.hash, n);
    // Three inputs and two outputs: the numbers need not match, since the type used here, ALL,
    // does not pair an input with an output.
    const CTransaction unsignedTx = Unsigned(prevouts, 2);

    // The cache is shared by the process. Without clearing it, the count of 3 below would include
    // entries of other tests.
    sigCache.Clear();
    CTransaction merged;
    EXPECT_TRUE(SignCall(builder.keystore, {unsignedTx}, merged));
    EXPECT_EQ(sigCache.size(), 3u) << "each signature verified and cached once";
    for (unsigned int i = 0; i < 3; i++) {
        // scriptSig is a single push: one length byte, then 66 bytes made of a 65-byte signature
        // and the hash type. The length is skipped here, and the type is cut off below, because
        // the cache holds the bare signature.
        const valtype sig(merged.vin[i].scriptSig.begin() + 1, merged.vin[i].scriptSig.end());
        ASSERT_EQ(sig.size(), 66u);
        // Computed from the merged transaction, in which all inputs are signed by now. It still
        // equals the hash that was signed, which shows that the scriptSigs do not enter it.
        const uint256 hash = SignatureHash(builder.scriptPubKey, merged, i, HASHTYPE_ALL);
        EXPECT_TRUE(sigCache.Contains(hash, valtype(sig.begin(), sig.end() - 1), builder.key.GetPubKey().ComputeKeyId()));
    }

    // Signing the result again with no keys keeps it complete.
    CTransaction again;
    // With an empty key store the signatures can come from nowhere but the variant itself, so this
    // covers the path that keeps what is already there.
    EXPECT_TRUE(SignCall(CBasicKeyStore(), {merged}, again));
    EXPECT_EQ(again, merged);

    // A transaction without inputs is complete and unchanged.
    CTransaction none;
    // With nothing to sign no input can fail, so the answer is complete even without keys.
    EXPECT_TRUE(SignCall(CBasicKeyStore(), {Unsigned({})}, none));
    EXPECT_EQ(none, Unsigned({}));
}

TEST_F(RawTxSigning, UnknownInputIsLeftAlone)
{
    // Nothing in the view or the pool has this transaction id, so the script of input 0 cannot be
    // found.
    CTransaction unknown = Unsigned({COutPoint(uint256(999), 0), builder.Fund(COIN)});
    // A recognisable scriptSig that proves nothing. It shows that the signer neither clears nor
    // replaces what stands in an input it cannot check.
    unknown.vin[0].scriptSig = CScript() << OP_7;
    CTransaction merged;
    EXPECT_FALSE(SignCall(builder.keystore, {unknown}, merged));
    EXPECT_EQ(merged.vin[0].scriptSig, CScript() << OP_7);
    // 67 bytes are the push length byte, the 65-byte signature and the hash type byte. One unknown
    // input makes the whole result incomplete but does not stop the others.
    EXPECT_EQ(merged.vin[1].scriptSig.size(), 67u) << "the known input is still signed";
}

TEST_F(RawTxSigning, TwoOfThreeSignedApartAndMergedWithoutKeys)
{
    const CScript redeem = TwoOfThree();
    // The same two-of-three script twice: once directly in the output, once behind its hash. The
    // second needs the redeem script inside scriptSig, the first does not.
    const COutPoint bare = builder.FundTo(redeem, COIN);
    const COutPoint hashed = builder.FundTo(ScriptHashOf(redeem), COIN);
    const CTransaction unsignedTx = Unsigned({bare, hashed});

    CTransaction byA, byC, merged;
    CBasicKeyStore storeA, storeC;
    // Each store has one of the three keys. The redeem script is added because the hashed output
    // shows just its hash.
    ASSERT_TRUE(storeA.AddKey(keys[0]) && storeA.AddRedeemScript(redeem));
    ASSERT_TRUE(storeC.AddKey(keys[2]) && storeC.AddRedeemScript(redeem));
    // One signature of the two required is placed in each result, so both calls report an
    // incomplete transaction.
    EXPECT_FALSE(SignCall(storeA, {unsignedTx}, byA));
    EXPECT_FALSE(SignCall(storeC, {unsignedTx}, byC));
    // The keys used are the first and the third, so the merge has to put two signatures in order
    // although the key between them signed nothing. No key is needed, as both signatures come from
    // the variants.
    EXPECT_TRUE(SignCall(CBasicKeyStore(), {byA, byC}, merged));
    EXPECT_FALSE(SignCall(CBasicKeyStore(), {byA, unsignedTx}, merged)) << "one signature is not enough";

    // A signs, then C signs A's result.
    EXPECT_TRUE(SignCall(storeC, {byA}, merged));
}

TEST_F(RawTxSigning, SingleLeavesInputsWithoutOutputUnsigned)
{
    // Two inputs against one output: input 0 is paired with output 0, and input 1 has no output of
    // the same index.
    const COutPoint coin = builder.Fund(COIN, 2);
    const CTransaction unsignedTx = Unsigned({coin, COutPoint(coin.hash, 1)}, 1);
    // The explicit int gives both list elements one type, which the deduction of the loop's list
    // requires.
    for (int nHashType : {int(HASHTYPE_SINGLE), HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY}) {
        CTransaction merged;
        EXPECT_FALSE(SignCall(builder.keystore, {unsignedTx}, merged, nHashType));
        EXPECT_EQ(merged.vin[0].scriptSig.size(), 67u);
        // The hash type is the last byte pushed: 3 in the first round and 3 + 128 = 131 in the
        // second.
        EXPECT_EQ(merged.vin[0].scriptSig.back(), nHashType);
        EXPECT_TRUE(merged.vin[1].scriptSig.empty()) << "no output of its own";

        // A valid signature in a variant still merges in.
        CTransaction other = unsignedTx;
        // Signed with ALL, which does not need an output of the same index. The type passed to the
        // signing call limits new signatures, not the ones found in a variant.
        ASSERT_TRUE(SignSignature(builder.keystore, builder.scriptPubKey, other, 1, HASHTYPE_ALL));
        EXPECT_TRUE(SignCall(builder.keystore, {unsignedTx, other}, merged, nHashType));
        // Taken over byte for byte, so the result now mixes two hash types, one for each input.
        EXPECT_EQ(merged.vin[1].scriptSig, other.vin[1].scriptSig);
    }
}

TEST_F(RawTxSigning, ShorterVariantIsSkippedWhereItLacksAnInput)
{
    const COutPoint coin = builder.Fund(COIN, 2);
    const CTransaction unsignedTx = Unsigned({coin, COutPoint(coin.hash, 1)});
    // Has one input where the base has two. For input 1 the merge must pass over this variant and
    // not read past the end of its inputs.
    CTransaction shorter = Unsigned({coin});
    ASSERT_TRUE(SignSignature(builder.keystore, builder.scriptPubKey, shorter, 0, HASHTYPE_ALL));

    CTransaction merged;
    // Neither input can be completed without keys: the first has a signature made for a different
    // transaction, the second has none.
    EXPECT_FALSE(SignCall(CBasicKeyStore(), {unsignedTx, shorter}, merged));
    EXPECT_TRUE(merged.vin[1].scriptSig.empty());
    // Its first input's signature covers another transaction and does not verify here.
    EXPECT_FALSE(VerifyScript(merged.vin[0].scriptSig, builder.scriptPubKey, merged, 0, SCRIPT_P2SH, 0));

    // With the key present the unusable signature does no harm, because a fresh one is made for
    // each input.
    EXPECT_TRUE(SignCall(builder.keystore, {unsignedTx, shorter}, merged));
}

TEST_F(RawTxSigning, HugeGivenOutputIndexSigns)
{
    // An id found neither in the view nor in the pool, so the load finds nothing and the given
    // output is the single source of the script.
    const uint256 txid(4242);
    // 4000000000 lies above 2147483647, the largest signed 32-bit number. It would turn negative
    // if it passed through an int, or ask for a record of that length if outputs were kept in an
    // array.
    const CTransaction unsignedTx = Unsigned({COutPoint(txid, 4000000000u)});
    CTransaction merged = unsignedTx;
    CRawTxPrevouts prevouts;
    prevouts.LoadFromChainAndPool(merged);
    CScript known;
    ASSERT_TRUE(prevouts.AddGivenOutput(COutPoint(txid, 4000000000u), builder.scriptPubKey, known));
    EXPECT_TRUE(SignRawTransactionInputs(builder.keystore, prevouts, merged, {unsignedTx}, HASHTYPE_ALL));
}

// ---------------------------------------------------------------------------
// Commands, called through the node's command table

// What one dispatched call gave: its result, or its error's code and text.
struct CCallResult {
    // Stays default-built when the call ended in an error, so tests check nCode before they read
    // it.
    JSONValue result;
    // 0 stands for success: it is replaced just when an error was thrown.
    int nCode = 0;
    std::string strMessage;
};

// Dispatches method with the parameters of a JSON array text.
CCallResult Call(const std::string& strMethod, const std::string& strParams)
{
    // The text is parsed by the JSON reader, as a request's parameters are, so the type faults
    // under test arise from real parsed values.
    JSONValue params;
    if (!ReadJSON(strParams, params) || params.type() != JSON_ARRAY) {
        // Records the failure and goes on. An ASSERT is not possible here, because it returns
        // without a value.
        ADD_FAILURE() << "bad parameter text " << strParams;
        return {};
    }
    CCallResult call;
    try {
        // Commands report errors by throwing a JSON object with "code" and "message". An exception
        // of another type is not caught here and fails the test in gtest.
        call.result = rpc_command_table.Dispatch(strMethod, params.getArray(), false);
    } catch (const JSONValue& error) {
        call.nCode = error["code"].getInt();
        call.strMessage = error["message"].getStr();
    }
    return call;
}

// Adds the quotes and escapes nothing, so the text may contain no quote or backslash. Hex,
// addresses and key texts meet that.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The names of an object's members, in order.
std::vector<std::string> MemberNames(const JSONValue& object)
{
    // Order and repetitions are kept, so a comparison also catches members that are out of place
    // or doubled.
    std::vector<std::string> vNames;
    for (const JSONMember& member : object.getObj())
        vNames.push_back(member.name);
    return vNames;
}

using Names = std::vector<std::string>;

// The text takes the version of the network that fTestNetwork selects at the time of the call.
// Tests switch the flag around this call to get an address of the other network.
std::string AddressOf(const TxDestination& dest) { return CSarvexAddress(dest).ToString(); }
// Depends on fTestNetwork in the same way as AddressOf.
std::string SecretOf(const CKey& key) { return CSarvexSecret(key).ToString(); }

// An error case: method, parameters, expected code and text.
struct CErrorCase {
    // Also printed with a failed row, to tell the many rows of a table apart.
    const char* pszMethod;
    std::string strParams;
    int nCode;
    std::string strMessage;
};

void ExpectErrors(const std::vector<CErrorCase>& vCases)
{
    // Uses EXPECT throughout, so one wrong row does not hide the rows after it. Rows run in order
    // against the same node state.
    for (const CErrorCase& c : vCases) {
        const CCallResult call = Call(c.pszMethod, c.strParams);
        EXPECT_EQ(call.nCode, c.nCode) << c.pszMethod << " " << c.strParams << ": " << call.strMessage;
        EXPECT_EQ(call.strMessage, c.strMessage) << c.pszMethod << " " << c.strParams;
    }
}

TEST(RawTxParams, HexReadersAndTheirNames)
{
    JSONValue params;
    ASSERT_TRUE(ReadJSON(R"(["ab", "AB", "0001", "00000000000000000000000000000000000000000000000000000000000000ff01"])",
                         params));
    const JSONArray& values = params.getArray();
    EXPECT_EQ(HashFromParam(values[0], "x"), uint256(0xab)) << "a short text fills the high bytes with zeros";
    EXPECT_EQ(HashFromParam(values[1], "x"), uint256(0xab)) << "either case";
    // Unlike a hash, plain bytes keep their leading zeros: "0001" is two bytes, not the number 1.
    EXPECT_EQ(BytesFromParam(values[2], "x"), (std::vector<unsigned char>{0, 1}));
    EXPECT_EQ(HashFromParam(values[3], "x").ToHex(),
              "000000000000000000000000000000000000000000000000000000000000ff01")
        << "of a long text the last 64 digits count";

    JSONValue object;
    // The parsed object keeps both members of the same name, so the reader has to choose one of
    // them.
    ASSERT_TRUE(ReadJSON(R"({"txid": "0a", "txid": "0b", "n": 5})", object));
    EXPECT_EQ(HashFromParam(object.getObj(), "txid"), uint256(0x0a)) << "the first member of the name";

    // Odd length, empty, a 0x prefix, a leading blank, letters that are no hex digits, and two
    // values that are not strings.
    for (const char* pszBad : {R"("abc")", R"("")", R"("0x00")", R"(" 00")", R"("zz")", "12", "null"}) {
        JSONValue value;
        ASSERT_TRUE(ReadJSON(pszBad, value)) << pszBad;
        // The fault quotes the given text. A value that is no string has none, so the quotes in
        // the message stay empty.
        const std::string strText = value.type() == JSON_STR ? value.getStr() : "";
        // The plus sign turns each lambda into a plain function pointer. Both then have the same
        // type, as the elements of the list must.
        for (auto read : {+[](const JSONValue& v) { (void)HashFromParam(v, "parameter 1"); },
                          +[](const JSONValue& v) { (void)BytesFromParam(v, "parameter 1"); }}) {
            try {
                read(value);
                // Reached only if the reader returned without throwing, which is the failure
                // looked for.
                ADD_FAILURE() << pszBad << " accepted";
            } catch (const JSONValue& error) {
                EXPECT_EQ(error["code"].getInt(), RPCFAULT_BAD_PARAMETER);
                EXPECT_EQ(error["message"].getStr(), "parameter 1 must be hexadecimal string (not '" + strText + "')");
            }
        }
    }
    try {
        (void)BytesFromParam(object.getObj(), "scriptPubKey");
        ADD_FAILURE() << "a missing member was accepted";
    } catch (const JSONValue& error) {
        // A missing member is reported with the same words as an empty text, under the name of the
        // member.
        EXPECT_EQ(error["message"].getStr(), "scriptPubKey must be hexadecimal string (not '')");
    }
}

TEST(RawTxCommands, HelpAndParameterCounts)
{
    const std::pair<const char*, const char*> usages[] = {
        {"getrawtransaction", "getrawtransaction <txid> [verbose=0]"},
        {"decoderawtransaction", "decoderawtransaction <hex string>"},
        {"createrawtransaction", R"(createrawtransaction [{"txid":txid,"vout":n},...] {address:amount,...})"},
        {"sendrawtransaction", "sendrawtransaction <hex string>"},
        {"signrawtransaction",
         R"(signrawtransaction <hex string> [{"txid":txid,"vout":n,"scriptPubKey":hex,"redeemScript":hex},...] [<privatekey1>,...] [sighashtype="ALL"])"},
    };
    for (const auto& [pszMethod, pszUsage] : usages) {
        // Only the first line is compared. Without a line break find gives npos, and substr then
        // takes the complete text.
        const std::string strHelp = rpc_command_table.HelpText(pszMethod);
        EXPECT_EQ(strHelp.substr(0, strHelp.find('\n')), pszUsage);
        const CRPCMethod* row = rpc_command_table.Find(pszMethod);
        ASSERT_NE(row, nullptr) << pszMethod;
        // The three flags of the table row are part of the contract: none of the commands needs a
        // wallet, signrawtransaction included, since it also works with given keys.
        EXPECT_FALSE(row->fAllowedInSafeMode);
        EXPECT_FALSE(row->fRunsUnlocked);
        EXPECT_FALSE(row->fNeedsWallet);
    }
    // A wrong count answers with the complete help text as the error message. The last row has
    // five parameters, one above the four that signrawtransaction takes, and nulls count towards
    // that number.
    ExpectErrors({
        {"getrawtransaction", "[]", RPCFAULT_GENERAL, rpc_command_table.HelpText("getrawtransaction")},
        {"getrawtransaction", R"(["00", 1, 2])", RPCFAULT_GENERAL, rpc_command_table.HelpText("getrawtransaction")},
        {"decoderawtransaction", R"(["00", 1])", RPCFAULT_GENERAL, rpc_command_table.HelpText("decoderawtransaction")},
        {"createrawtransaction", "[[]]", RPCFAULT_GENERAL, rpc_command_table.HelpText("createrawtransaction")},
        {"sendrawtransaction", "[]", RPCFAULT_GENERAL, rpc_command_table.HelpText("sendrawtransaction")},
        {"signrawtransaction", "[]", RPCFAULT_GENERAL, rpc_command_table.HelpText("signrawtransaction")},
        {"signrawtransaction", R"(["00", null, null, null, null])", RPCFAULT_GENERAL,
         rpc_command_table.HelpText("signrawtransaction")},
    });
}

TEST(RawTxCommands, DecodeShowsTheJSONForm)
{
    // Covers the direct call of DescribeTransaction further down, which does not go through the
    // dispatcher.
    SCOPED_LOCK(cs_main);
    CTransaction tx;
    // Values picked for their sign. The version is a signed field and must stay -2, while lock
    // time, index and sequence lie above the signed 32-bit limit and must not turn negative:
    // 0x80000001 is 2147483649.
    tx.nVersion = -2;
    tx.nLockTime = 0x80000001;
    tx.vin.emplace_back(COutPoint(uint256(0xabcd), 0xFFFFFFFE), CScript() << OP_1 << valtype(5, 0x11), 0xFFFFFFFF);
    tx.vout.emplace_back(COIN / 2, CScript() << OP_RETURN);
    // No value and no script, the smallest output there is; it still has to appear with all of its
    // members.
    tx.vout.emplace_back(0, CScript());
    const std::string strHex = EncodeRawTransaction(tx);

    const CCallResult call = Call("decoderawtransaction", "[" + Quoted(strHex + "ffff") + "]");
    ASSERT_EQ(call.nCode, 0) << call.strMessage << " (trailing bytes are ignored)";
    const JSONValue& result = call.result;
    EXPECT_EQ(MemberNames(result), (Names{"txid", "version", "locktime", "vin", "vout"}));
    EXPECT_EQ(result["txid"].getStr(), tx.GetHash().ToHex());
    EXPECT_EQ(result["version"].getInt64(), -2);
    EXPECT_EQ(result["locktime"].getInt64(), 2147483649) << "unsigned fields stay positive";
    const JSONValue& in = result["vin"].getArray().at(0);
    EXPECT_EQ(MemberNames(in), (Names{"txid", "vout", "scriptSig", "sequence"}));
    EXPECT_EQ(in["vout"].getInt64(), 4294967294);
    EXPECT_EQ(in["sequence"].getInt64(), 4294967295);
    EXPECT_EQ(MemberNames(in["scriptSig"]), (Names{"asm", "hex"}));
    // The asm form writes OP_1 as 1 and a push as its bare data. The hex form keeps the push
    // length: 51, then 05, then five bytes 11.
    EXPECT_EQ(in["scriptSig"]["asm"].getStr(), "1 1111111111");
    EXPECT_EQ(in["scriptSig"]["hex"].getStr(), "51051111111111");
    const JSONArray& vout = result["vout"].getArray();
    ASSERT_EQ(vout.size(), 2u);
    EXPECT_EQ(MemberNames(vout[1]), (Names{"value", "n", "scriptPubKey"}));
    // Amounts are written with eight decimals, so the text is compared and not a floating-point
    // number.
    EXPECT_EQ(WriteJSON(vout[0]["value"]), "0.50000000");
    EXPECT_EQ(vout[1]["n"].getInt64(), 1);
    EXPECT_EQ(vout[0]["scriptPubKey"]["hex"].getStr(), "6a");
    EXPECT_EQ(vout[1]["scriptPubKey"]["type"].getStr(), "nonstandard");

    CTransaction coinbase;
    // A default-built outpoint is what marks the input of a coinbase.
    coinbase.vin.emplace_back(COutPoint(), CScript() << OP_4);
    // Starts as an empty object, not as a null value, because members are appended to it.
    JSONValue described(JSONObject{});
    DescribeTransaction(coinbase, uint256(), described);
    const JSONValue& coinbaseIn = described["vin"].getArray().at(0);
    // A coinbase spends no output, so "txid", "vout" and "scriptSig" give way to one member with
    // the raw script. OP_4 is the byte 54.
    EXPECT_EQ(MemberNames(coinbaseIn), (Names{"coinbase", "sequence"}));
    EXPECT_EQ(coinbaseIn["coinbase"].getStr(), "54");
    EXPECT_EQ(coinbaseIn["sequence"].getInt64(), 4294967295);
    EXPECT_TRUE(described["vout"].getArray().empty()) << "an empty list is still a member";

    // The third row cuts two hex digits, one byte, from the end. Three of the four lock time bytes
    // remain, so the text is still valid hex but no longer a transaction.
    ExpectErrors({
        {"decoderawtransaction", R"([""])", RPCFAULT_BAD_PARAMETER, "argument must be hexadecimal string (not '')"},
        {"decoderawtransaction", R"(["00"])", RPCFAULT_DECODE, "TX decode failed"},
        {"decoderawtransaction", "[" + Quoted(strHex.substr(0, strHex.size() - 2)) + "]", RPCFAULT_DECODE,
         "TX decode failed"},
        {"decoderawtransaction", "[5]", RPCFAULT_BAD_PARAMETER, "argument must be hexadecimal string (not '')"},
    });
}

// Needs no coins and no chain: createrawtransaction does not look its inputs up, so made-up ids
// will do.
class RawTxCreate : public ::testing::Test
{
protected:
    // The error test switches the network for a moment; this makes sure that the next test starts
    // on the main one.
    void TearDown() override { fTestNetwork = false; }

    // The key id is i + 1, so Address(2) belongs to id 3. The expected scripts below are built
    // with that shift.
    std::string Address(int i) const { return AddressOf(CKeyID(uint160(i + 1))); }
};

TEST_F(RawTxCreate, InputsThenOutputsInTheCallersOrder)
{
    // Both lists are required, yet both may be empty. The result is the text of a default-built
    // transaction.
    EXPECT_EQ(Call("createrawtransaction", "[[], {}]").result.getStr(), "01000000000000000000");

    const std::string strScriptAddress = AddressOf(CScriptID(uint160(77)));
    // The second input names "vout" before "txid", which must not matter, and the first uses the
    // largest index a 32-bit field can hold.
    const CCallResult call =
        Call("createrawtransaction", R"([[{"txid": "ab", "vout": 4294967295}, {"vout": 0, "txid": "ab"}], {)" +
                                         Quoted(Address(2)) + ": 1.5, " + Quoted(strScriptAddress) + ": 0.00000001, " +
                                         Quoted(Address(1)) + ": 3}]");
    ASSERT_EQ(call.nCode, 0) << call.strMessage;
    CTransaction tx;
    ASSERT_TRUE(DecodeRawTransaction(HexToBytes(call.result.getStr()), tx));
    EXPECT_EQ(tx.nVersion, 1);
    EXPECT_EQ(tx.nLockTime, 0u);
    ASSERT_EQ(tx.vin.size(), 2u);
    // The two-digit id "ab" is filled up with leading zeros to the full hash.
    EXPECT_EQ(tx.vin[0].prevout, COutPoint(uint256(0xab), 0xFFFFFFFF));
    EXPECT_EQ(tx.vin[1].prevout, COutPoint(uint256(0xab), 0)) << "inputs may repeat";
    EXPECT_TRUE(tx.vin[0].scriptSig.empty());
    // The sequence is not part of the request; it gets the largest value.
    EXPECT_EQ(tx.vin[0].nSequence, 0xFFFFFFFFu);
    ASSERT_EQ(tx.vout.size(), 3u);
    CScript keyHash2, scriptHash, keyHash1;
    keyHash2.PayTo(CKeyID(uint160(3)));
    scriptHash.PayTo(CScriptID(uint160(77)));
    keyHash1.PayTo(CKeyID(uint160(2)));
    // Amounts become whole units of 0.00000001: 1.5 gives 150000000, the smallest amount gives 1,
    // and 3 gives 300000000. The outputs follow the order of the request and are not sorted by
    // address.
    EXPECT_EQ(tx.vout[0], CTxOut(150000000, keyHash2));
    EXPECT_EQ(tx.vout[1], CTxOut(1, scriptHash));
    EXPECT_EQ(tx.vout[2], CTxOut(300000000, keyHash1));
}

TEST_F(RawTxCreate, Errors)
{
    // Sent at the end of the test. That it passes shows that the rows using the same address fail
    // for their amount and not for the address.
    const std::string strOk = "{" + Quoted(Address(1)) + ": 1}";
    // The address is written while the flag is set and sent after it is cleared, so it is well
    // formed but has the version of the other network.
    fTestNetwork = true;
    const std::string strTestAddress = Address(1);
    fTestNetwork = false;
    // "vout" counts as missing when it is absent, a string or written as 1.0, since only an
    // integer is taken. The range is probed on both sides: -1, and 4294967296, one above the
    // largest index. 0.000000004 is less than half of the smallest unit and comes to no amount at
    // all.
    ExpectErrors({
        {"createrawtransaction", "[{}, {}]", RPCFAULT_WRONG_TYPE, "Expected type array, got obj"},
        {"createrawtransaction", "[[], []]", RPCFAULT_WRONG_TYPE, "Expected type obj, got array"},
        {"createrawtransaction", "[[], null]", RPCFAULT_WRONG_TYPE, "Expected type obj, got null"},
        {"createrawtransaction", R"([["ab"], {}])", RPCFAULT_GENERAL, "value is type str, expected obj"},
        {"createrawtransaction", R"([[{"vout": 0}], {}])", RPCFAULT_BAD_PARAMETER,
         "txid must be hexadecimal string (not '')"},
        {"createrawtransaction", R"([[{"txid": "abc", "vout": 0}], {}])", RPCFAULT_BAD_PARAMETER,
         "txid must be hexadecimal string (not 'abc')"},
        {"createrawtransaction", R"([[{"txid": "ab"}], {}])", RPCFAULT_BAD_PARAMETER,
         "Invalid parameter, missing vout key"},
        {"createrawtransaction", R"([[{"txid": "ab", "vout": "1"}], {}])", RPCFAULT_BAD_PARAMETER,
         "Invalid parameter, missing vout key"},
        {"createrawtransaction", R"([[{"txid": "ab", "vout": 1.0}], {}])", RPCFAULT_BAD_PARAMETER,
         "Invalid parameter, missing vout key"},
        {"createrawtransaction", R"([[{"txid": "ab", "vout": -1}], {}])", RPCFAULT_BAD_PARAMETER,
         "Invalid parameter, vout must be positive"},
        {"createrawtransaction", R"([[{"txid": "ab", "vout": 4294967296}], {}])", RPCFAULT_BAD_PARAMETER,
         "Invalid parameter, vout out of range"},
        // Every input is read before any output.
        {"createrawtransaction", R"([[{"txid": "ab", "vout": -1}], {"nonsense": 0}])", RPCFAULT_BAD_PARAMETER,
         "Invalid parameter, vout must be positive"},
        {"createrawtransaction", R"([[], {"nonsense": 1}])", RPCFAULT_BAD_ADDRESS_OR_KEY,
         "Invalid Tovaline address: nonsense"},
        {"createrawtransaction", "[[], {" + Quoted(strTestAddress) + ": 1}]", RPCFAULT_BAD_ADDRESS_OR_KEY,
         "Invalid Tovaline address: " + strTestAddress},
        {"createrawtransaction", "[[], {" + Quoted(Address(1)) + ": 0}]", RPCFAULT_WRONG_TYPE, "Invalid amount"},
        {"createrawtransaction", "[[], {" + Quoted(Address(1)) + ": 0.000000004}]", RPCFAULT_WRONG_TYPE,
         "Invalid amount"},
        {"createrawtransaction", "[[], {" + Quoted(Address(1)) + ": 30000000.00000001}]", RPCFAULT_WRONG_TYPE,
         "Invalid amount"},
        {"createrawtransaction", "[[], {" + Quoted(Address(1)) + ": \"1\"}]", RPCFAULT_GENERAL,
         "value is type str, expected real"},
    });
    EXPECT_EQ(Call("createrawtransaction", "[[], " + strOk + "]").nCode, 0);
}

// The same address twice is found on the parsed object's repeated members,
// also when two texts name one address.
TEST_F(RawTxCreate, DuplicatedAddressInARawRequestBody)
{
    // The two equal addresses are kept apart by another one, so a check that looked only at
    // neighbours would miss them. The body is parsed as a whole request, as it would arrive at the
    // node.
    const std::string strBody = R"({"method": "createrawtransaction", "params": [[], {)" + Quoted(Address(1)) +
                                ": 1, " + Quoted(Address(2)) + ": 2, " + Quoted(Address(1)) + R"(: 3}], "id": 7})";
    // A batch of one request. The lambda parses the body in place and returns it as the element of
    // the array.
    const std::string strReply = ExecuteRPCBatch(rpc_command_table, JSONArray{[&] {
                                                     JSONValue request;
                                                     // EXPECT and not ASSERT, because the lambda returns
                                                     // a value.
                                                     EXPECT_TRUE(ReadJSON(strBody, request));
                                                     return request;
                                                 }()},
                                                 false);
    // The fault stays inside the reply of its request: the id 7 is repeated, the result is null,
    // and the batch text ends in a line break.
    EXPECT_EQ(strReply, R"([{"result":null,"error":{"code":-8,"message":"Invalid parameter, duplicated address: )" +
                            Address(1) + R"("},"id":7}])" + "\n");

    // A text with padding decodes to the same address.
    const CCallResult call =
        Call("createrawtransaction", "[[], {" + Quoted(Address(1)) + ": 1, " + Quoted(" " + Address(1)) + ": 1}]");
    // The two texts differ by a leading blank, so they are different member names. They collide
    // only once both have been decoded to a destination.
    EXPECT_EQ(call.nCode, RPCFAULT_BAD_PARAMETER);
    // Two blanks after the colon: one belongs to the message, the other to the text as it was
    // given.
    EXPECT_EQ(call.strMessage, "Invalid parameter, duplicated address:  " + Address(1));
}

// Signing with keys given, against coins of a CTxBuilder as the tip cache.
class RawTxSign : public RawTxSigning
{
protected:
    // "[hex, prevtxs, keys(, hash type)]" of the arguments' JSON texts.
    static std::string Params(const std::string& strHex, const std::string& strPrevTxs = "null",
                              const std::string& strKeys = "null", const std::string& strHashType = "")
    {
        // strHex is quoted here, while the other arguments are JSON text already, so a caller can
        // pass null, [] or a value of a wrong type.
        std::string text = "[" + Quoted(strHex) + ", " + strPrevTxs + ", " + strKeys;
        if (!strHashType.empty())
            text += ", " + strHashType;
        return text + "]";
    }

    static std::string PrevTx(const COutPoint& prevout, const CScript& scriptPubKey, const CScript* pRedeem = nullptr)
    {
        // One entry of the second parameter. "redeemScript" is left out, not sent as null, unless
        // a script is given.
        std::string text = R"({"txid": ")" + prevout.hash.ToHex() + R"(", "vout": )" + std::to_string(prevout.n) +
                           R"(, "scriptPubKey": ")" + BytesToHex(scriptPubKey) + "\"";
        if (pRedeem != nullptr)
            text += R"(, "redeemScript": ")" + BytesToHex(*pRedeem) + "\"";
        return text + "}";
    }

    // The reply's hex and complete flag; fails the test on an error.
    static std::pair<std::string, bool> Sign(const std::string& strParams)
    {
        const CCallResult call = Call("signrawtransaction", strParams);
        // On an error the test is marked as failed and an empty, incomplete pair is returned, so
        // the result is not read for members it does not have.
        EXPECT_EQ(call.nCode, 0) << call.strMessage;
        if (call.nCode != 0)
            return {};
        EXPECT_EQ(MemberNames(call.result), (Names{"hex", "complete"}));
        return {call.result["hex"].getStr(), call.result["complete"].getBool()};
    }

    std::string CreateSpend(const COutPoint& prevout, const std::string& strTo) const
    {
        // Pays 0.5 to strTo. The amount is not compared with the coin, so the helper also serves
        // for outputs that are spent or that no chain knows.
        const CCallResult call = Call("createrawtransaction", R"([[{"txid": ")" + prevout.hash.ToHex() +
                                                                   R"(", "vout": )" + std::to_string(prevout.n) +
                                                                   "}], {" + Quoted(strTo) + ": 0.5}]");
        EXPECT_EQ(call.nCode, 0) << call.strMessage;
        return call.nCode == 0 ? call.result.getStr() : "";
    }
};

TEST_F(RawTxSign, TwoOfThreeByTurnsApartAndAlone)
{
    const CScript redeem = TwoOfThree();
    const CScript scriptHash = ScriptHashOf(redeem);
    const COutPoint coin = builder.FundTo(scriptHash, COIN);
    const std::string strUnsigned = CreateSpend(coin, AddressOf(Id(2)));
    // Holds the redeem script, because the coin shows only its hash and the signers here use given
    // keys in place of a wallet.
    const std::string strPrevTxs = "[" + PrevTx(coin, scriptHash, &redeem) + "]";
    const std::string strA = "[" + Quoted(SecretOf(keys[0])) + "]";
    const std::string strB = "[" + Quoted(SecretOf(keys[1])) + "]";

    // A signs, B signs A's result.
    const auto [strByA, fCompleteA] = Sign(Params(strUnsigned, strPrevTxs, strA));
    // The reply to a half-signed transaction is no error: it has the hex with one signature in it,
    // and that hex is the input of the next signer.
    EXPECT_FALSE(fCompleteA);
    const auto [strByAB, fCompleteAB] = Sign(Params(strByA, strPrevTxs, strB));
    EXPECT_TRUE(fCompleteAB);

    // A and B sign apart; C, with keys [], merges the joined texts.
    const auto [strByB, fCompleteB] = Sign(Params(strUnsigned, strPrevTxs, strB));
    // B starts from the unsigned text, so neither of the two results contains the other's
    // signature.
    EXPECT_FALSE(fCompleteB);
    // The two texts are joined into one string and read as two variants. No previous outputs and
    // no redeem script are passed, so the script has to come out of the scriptSigs in the
    // variants.
    const auto [strMerged, fMerged] = Sign(Params(strByA + strByB, "null", "[]"));
    EXPECT_TRUE(fMerged);

    // C alone, given both keys and the redeem script.
    const auto [strAlone, fAlone] =
        Sign(Params(strUnsigned, strPrevTxs, "[" + Quoted(SecretOf(keys[0])) + ", " + Quoted(SecretOf(keys[1])) + "]"));
    // Both signatures are made in one call when the store holds two of the three keys.
    EXPECT_TRUE(fAlone);

    CTransaction tx;
    ASSERT_TRUE(DecodeRawTransaction(HexToBytes(strMerged), tx));
    // Checks the merged result with the interpreter and stricter encoding rules, so the test does
    // not rely on the "complete" flag alone.
    EXPECT_TRUE(VerifyScript(tx.vin[0].scriptSig, scriptHash, tx, 0, SCRIPT_P2SH | SCRIPT_STRICT_ENCODING, 0));
}

TEST_F(RawTxSign, GivenKeysAloneAndTheHashType)
{
    const COutPoint coin = builder.Fund(COIN, 2);
    const std::string strUnsigned = CreateSpend(coin, AddressOf(Id(0)));
    // The funded coins pay builder's key, so this is the key that can sign them.
    const std::string strKey = "[" + Quoted(SecretOf(builder.key)) + "]";

    EXPECT_FALSE(Sign(Params(strUnsigned, "null", "[]")).second) << "keys [] sign nothing";
    // A key that does not belong to the coin leaves the result incomplete without an error. An
    // empty list of previous outputs is allowed.
    EXPECT_FALSE(Sign(Params(strUnsigned, "[]", "[" + Quoted(SecretOf(keys[0])) + "]")).second);
    // The hash type is sent as a JSON string with its own quotes. It becomes 2 + 128 = 130, the
    // last byte of the scriptSig.
    const auto [strSigned, fComplete] = Sign(Params(strUnsigned, "null", strKey, R"("NONE|ANYONECANPAY")"));
    EXPECT_TRUE(fComplete);
    CTransaction tx;
    ASSERT_TRUE(DecodeRawTransaction(HexToBytes(strSigned), tx));
    EXPECT_EQ(tx.vin[0].scriptSig.back(), HASHTYPE_NONE | HASHTYPE_ANYONECANPAY);

    // An already spent output of a known transaction is taken as given.
    builder.view.GetCoins(coin.hash).vout[1].SetNull();
    const COutPoint spent(coin.hash, 1);
    const std::string strSpendSpent = CreateSpend(spent, AddressOf(Id(0)));
    // Without a description a spent output has no script, so even the right key cannot sign.
    EXPECT_FALSE(Sign(Params(strSpendSpent, "null", strKey)).second);
    // The script given here is not the one the output had before it was spent, and it is accepted
    // all the same; signing then follows the given script and its key.
    EXPECT_TRUE(Sign(Params(strSpendSpent, "[" + PrevTx(spent, KeyHash(0)) + "]",
                            "[" + Quoted(SecretOf(keys[0])) + "]"))
                    .second);

    // Output index 4000000000, or the largest, is described and signed without a record that long.
    for (uint32_t n : {4000000000u, 0xFFFFFFFFu}) {
        // The transaction id is unknown to the view, so the script can come only from the request.
        const COutPoint far(uint256(31337), n);
        const std::string strFar = CreateSpend(far, AddressOf(Id(0)));
        EXPECT_TRUE(Sign(Params(strFar, "[" + PrevTx(far, builder.scriptPubKey) + "]", strKey)).second) << n;
    }
}

// A loaded wallet signs unless keys are given; given keys, even none, need
// no unlock.
TEST_F(RawTxSign, WalletKeysUnlessKeysAreGiven)
{
    CWallet wallet;
    ASSERT_TRUE(wallet.AddKey(builder.key));
    // Two of the three multisignature keys are enough for the wallet to sign alone. keys[2] stays
    // out, so a call that is given this key can be told apart from one that uses the wallet.
    ASSERT_TRUE(wallet.AddKey(keys[0]) && wallet.AddKey(keys[1]));
    const CScript redeem = TwoOfThree();
    ASSERT_TRUE(wallet.AddRedeemScript(redeem));
    pwalletMain = &wallet;
    // Clears the global when the test is left by any path, a failed ASSERT included. It is
    // declared after wallet and so runs before the wallet is destroyed.
    struct Unload {
        ~Unload() { pwalletMain = nullptr; }
    } unload;

    const std::string strUnsigned = CreateSpend(builder.Fund(COIN), AddressOf(Id(0)));
    EXPECT_TRUE(Sign(Params(strUnsigned)).second);
    // null in the third place means that no keys were given, so the wallet signs.
    EXPECT_TRUE(Sign(Params(strUnsigned, "[]", "null")).second);
    // An empty list does count as given keys. It replaces the wallet's keys by none, which allows
    // merging without signing.
    EXPECT_FALSE(Sign(Params(strUnsigned, "null", "[]")).second);
    // Given keys are not added to the wallet's: keys[2] cannot sign this coin, and the wallet,
    // which could, is not asked.
    EXPECT_FALSE(Sign(Params(strUnsigned, "null", "[" + Quoted(SecretOf(keys[2])) + "]")).second);

    // The wallet's redeem script serves; a given one is not asked for.
    const COutPoint multisig = builder.FundTo(ScriptHashOf(redeem), COIN);
    const std::string strMultisig = CreateSpend(multisig, AddressOf(Id(0)));
    EXPECT_TRUE(Sign(Params(strMultisig, "[" + PrevTx(multisig, ScriptHashOf(redeem)) + "]")).second);

    const std::string strNote = "\nrequires wallet passphrase to be set with walletpassphrase first";
    std::string strHelp = rpc_command_table.HelpText("signrawtransaction");
    // The note belongs to the help of an encrypted wallet. The same comparison is made again after
    // the encryption and must then hold.
    EXPECT_NE(strHelp.substr(strHelp.size() - strNote.size()), strNote);
    // Leaves the wallet locked: from here on, signing with its keys fails until an unlock.
    ASSERT_TRUE(wallet.EncryptAllKeys(KeyMaterial(32, 7)));
    strHelp = rpc_command_table.HelpText("signrawtransaction");
    EXPECT_EQ(strHelp.substr(strHelp.size() - strNote.size()), strNote);
    ExpectErrors({{"signrawtransaction", Params(strUnsigned), RPCFAULT_WALLET_LOCKED,
                   "Error: Please enter the wallet passphrase with walletpassphrase first."}});
    EXPECT_FALSE(Sign(Params(strUnsigned, "null", "[]")).second) << "no unlock is asked for";
    // The same key works on the locked wallet when it is given as text, since nothing then has to
    // be decrypted.
    EXPECT_TRUE(Sign(Params(strUnsigned, "null", "[" + Quoted(SecretOf(builder.key)) + "]")).second);
}

TEST_F(RawTxSign, Errors)
{
    const CScript redeem = TwoOfThree();
    const CScript scriptHash = ScriptHashOf(redeem);
    // One output, index 0. The rows that use index 9 therefore describe an output beyond the known
    // record, for which no script can mismatch.
    const COutPoint coin = builder.Fund(COIN);
    const std::string strUnsigned = CreateSpend(coin, AddressOf(Id(0)));
    // This text and the two after it carry their quotes already and are pasted into the JSON rows
    // as they are.
    const std::string strTxid = Quoted(coin.hash.ToHex());
    const std::string strSpk = Quoted(BytesToHex(builder.scriptPubKey));
    const std::string strP2sh = Quoted(BytesToHex(scriptHash));
    fTestNetwork = true;
    const std::string strTestKey = SecretOf(keys[0]);
    fTestNetwork = false;
    // Swaps the last character for another one that is valid in base58, so the text can be decoded
    // but its checksum no longer fits. The choice between 2 and 3 guarantees a real change.
    std::string strBrokenKey = SecretOf(keys[0]);
    strBrokenKey.back() = strBrokenKey.back() == '2' ? '3' : '2';
    // A well-formed secret of 32 zero bytes, which is no usable key.
    std::vector<unsigned char> vchZeroSecret(33, 0);
    // Built by hand as the version byte, 32 secret bytes and the first four bytes of the double
    // SHA-256 of both. Format and checksum are right, so only the check of the key value can
    // refuse it.
    vchZeroSecret[0] = SECRET_KEY;
    const uint256 check = Sha256d(vchZeroSecret.begin(), vchZeroSecret.end());
    vchZeroSecret.insert(vchZeroSecret.end(), check.begin(), check.begin() + 4);
    const std::string strZeroKey = EncodeBase58(vchZeroSecret);

    const std::string strStray = "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}";
    // Rows with two mistakes pin down which one is reported first. With "vout" as "x" and
    // "scriptPubKey" as 5, the script is named, since the members are checked in name order. A
    // byte left over after the transaction is refused here, in contrast to decoding and sending,
    // because the text is read as a list of whole transactions.
    ExpectErrors({
        {"signrawtransaction", "[5]", RPCFAULT_WRONG_TYPE, "Expected type str, got int"},
        {"signrawtransaction", Params(strUnsigned, "{}"), RPCFAULT_WRONG_TYPE, "Expected type array, got obj"},
        {"signrawtransaction", Params(strUnsigned, "null", "null", "1"), RPCFAULT_WRONG_TYPE,
         "Expected type str, got int"},
        {"signrawtransaction", R"(["0g"])", RPCFAULT_BAD_PARAMETER, "argument 1 must be hexadecimal string (not '0g')"},
        {"signrawtransaction", Params(strUnsigned + "00"), RPCFAULT_DECODE, "TX decode failed"},
        {"signrawtransaction", Params(strUnsigned + strUnsigned.substr(2)), RPCFAULT_DECODE, "TX decode failed"},
        {"signrawtransaction", Params(strUnsigned, "null", "[5]"), RPCFAULT_GENERAL, "value is type int, expected str"},
        {"signrawtransaction", Params(strUnsigned, "null", "[\"x\"]"), RPCFAULT_BAD_ADDRESS_OR_KEY,
         "Invalid private key"},
        {"signrawtransaction", Params(strUnsigned, "null", "[" + Quoted(strTestKey) + "]"),
         RPCFAULT_BAD_ADDRESS_OR_KEY, "Invalid private key"},
        {"signrawtransaction", Params(strUnsigned, "null", "[" + Quoted(strBrokenKey) + "]"),
         RPCFAULT_BAD_ADDRESS_OR_KEY, "Invalid private key"},
        {"signrawtransaction", Params(strUnsigned, "null", "[" + Quoted(strZeroKey) + "]"),
         RPCFAULT_BAD_ADDRESS_OR_KEY, "Invalid private key"},
        {"signrawtransaction", Params(strUnsigned, "[5]"), RPCFAULT_DECODE, strStray},
        // Members are checked in name order: scriptPubKey, txid, vout.
        {"signrawtransaction", Params(strUnsigned, "[{}]"), RPCFAULT_WRONG_TYPE, "Missing scriptPubKey"},
        {"signrawtransaction", Params(strUnsigned, R"([{"vout": "x", "scriptPubKey": 5}])"), RPCFAULT_WRONG_TYPE,
         "Expected type str for scriptPubKey, got int"},
        {"signrawtransaction", Params(strUnsigned, R"([{"vout": "x", "scriptPubKey": "00"}])"), RPCFAULT_WRONG_TYPE,
         "Missing txid"},
        {"signrawtransaction", Params(strUnsigned, R"([{"vout": "x", "scriptPubKey": "00", "txid": null}])"),
         RPCFAULT_WRONG_TYPE, "Missing txid"},
        {"signrawtransaction", Params(strUnsigned, R"([{"vout": 1.5, "scriptPubKey": "00", "txid": "00"}])"),
         RPCFAULT_WRONG_TYPE, "Expected type int for vout, got real"},
        {"signrawtransaction", Params(strUnsigned, R"([{"vout": 0, "scriptPubKey": "00", "txid": "0"}])"),
         RPCFAULT_BAD_PARAMETER, "txid must be hexadecimal string (not '0')"},
        {"signrawtransaction", Params(strUnsigned, R"([{"vout": -1, "scriptPubKey": "00", "txid": "00"}])"),
         RPCFAULT_DECODE, "vout must be positive"},
        {"signrawtransaction", Params(strUnsigned, R"([{"vout": 4294967296, "scriptPubKey": "00", "txid": "00"}])"),
         RPCFAULT_DECODE, "vout out of range"},
        {"signrawtransaction", Params(strUnsigned, R"([{"vout": 0, "scriptPubKey": "", "txid": "00"}])"),
         RPCFAULT_BAD_PARAMETER, "scriptPubKey must be hexadecimal string (not '')"},
        {"signrawtransaction", Params(strUnsigned, "[{\"vout\": 0, \"scriptPubKey\": \"51\", \"txid\": " + strTxid + "}]"),
         RPCFAULT_DECODE, "Previous output scriptPubKey mismatch:\n" + builder.scriptPubKey.ToAsmString() + "\nvs:\n1"},
        // The redeem script is asked for only with keys and a script-hash output, after the other members.
        {"signrawtransaction", Params(strUnsigned, "[{\"vout\": 9, \"scriptPubKey\": " + strP2sh + "}]", "[]"),
         RPCFAULT_WRONG_TYPE, "Missing txid"},
        {"signrawtransaction", Params(strUnsigned, "[{\"vout\": 9, \"scriptPubKey\": " + strP2sh + ", \"txid\": " +
                                                        strTxid + "}]", "[]"),
         RPCFAULT_WRONG_TYPE, "Missing redeemScript"},
        {"signrawtransaction", Params(strUnsigned, "[{\"vout\": 9, \"scriptPubKey\": " + strP2sh + ", \"txid\": " +
                                                        strTxid + ", \"redeemScript\": 1}]", "[]"),
         RPCFAULT_WRONG_TYPE, "Expected type str for redeemScript, got int"},
        {"signrawtransaction", Params(strUnsigned, "[{\"vout\": 9, \"scriptPubKey\": " + strP2sh + ", \"txid\": " +
                                                        strTxid + ", \"redeemScript\": \"5\"}]", "[]"),
         RPCFAULT_BAD_PARAMETER, "redeemScript must be hexadecimal string (not '5')"},
        {"signrawtransaction", Params(strUnsigned, "null", "null", R"("all")"), RPCFAULT_BAD_PARAMETER,
         "Invalid sighash param"},
    });
    // Without keys the redeem script is not asked for.
    EXPECT_EQ(Call("signrawtransaction",
                   Params(strUnsigned, "[{\"vout\": 9, \"scriptPubKey\": " + strP2sh + ", \"txid\": " + strTxid + "}]"))
                  .nCode,
              0);
    // The counterpart of the mismatch row: describing a coin the node knows is fine as long as the
    // script is the same.
    EXPECT_EQ(Call("signrawtransaction", Params(strUnsigned, "[{\"vout\": 0, \"scriptPubKey\": " + strSpk +
                                                                  ", \"txid\": " + strTxid + "}]"))
                  .nCode,
              0)
        << "the known script itself is accepted";
}

// Commands on a real chain of mined blocks.
class RawTxChain : public ChainStateTest
{
protected:
    void TearDown() override
    {
        {
            // The three nodes are members of the fixture, so they must leave vNodes before they
            // are destroyed. Removing a node that was never inserted changes nothing, so tests
            // without peers need no special case. The lock is released before the base class tears
            // down.
            SCOPED_LOCK(cs_vNodes);
            for (CNode* pnode : {&peer, &quiet, &filtered})
                vNodes.erase(std::remove(vNodes.begin(), vNodes.end(), pnode), vNodes.end());
        }
        ChainStateTest::TearDown();
    }

    static JSONValue Verbose(const uint256& txid)
    {
        // The 1 asks for the object form; without it the command answers with the plain hex.
        const CCallResult call = Call("getrawtransaction", "[" + Quoted(txid.ToHex()) + ", 1]");
        EXPECT_EQ(call.nCode, 0) << call.strMessage;
        return call.result;
    }

    // A spend of output 0 of txFrom (paying the miner key) to the miner key,
    // leaving a fee, made, signed and sent through the commands.
    std::string SendSpendOf(const CTransaction& txFrom, CCallResult& sent)
    {
        const std::string strAddress = AddressOf(builder.MinerKey().GetPubKey().ComputeKeyId());
        // The amount is the whole output less 0.01, and what is left over becomes the fee. It is
        // written as JSON to keep all eight decimals.
        const std::string strAmount = WriteJSON(AmountToJSON(txFrom.vout[0].nValue - COIN / 100));
        const CCallResult created =
            Call("createrawtransaction", R"([[{"txid": ")" + txFrom.GetHash().ToHex() + R"(", "vout": 0}], {)" +
                                             Quoted(strAddress) + ": " + strAmount + "}]");
        EXPECT_EQ(created.nCode, 0) << created.strMessage;
        const CCallResult signedTx =
            Call("signrawtransaction", "[" + Quoted(created.result.getStr()) + ", null, [" +
                                           Quoted(SecretOf(builder.MinerKey())) + "]]");
        EXPECT_EQ(signedTx.nCode, 0) << signedTx.strMessage;
        // The key is passed in the call and the spent output is not described, so the signer has
        // to find that output in the chain or the pool.
        EXPECT_TRUE(signedTx.result["complete"].getBool());
        const std::string strHex = signedTx.result["hex"].getStr();
        // The outcome is left to the caller: sent may hold an error, and the hex is returned
        // either way so that it can be sent again.
        sent = Call("sendrawtransaction", "[" + Quoted(strHex) + "]");
        return strHex;
    }

    CNode peer{-1, TestAddress("127.0.0.1:1")};     // relays transactions
    CNode quiet{-1, TestAddress("127.0.0.1:2")};    // asked for no transactions
    CNode filtered{-1, TestAddress("127.0.0.1:3")}; // its filter matches nothing
};

TEST_F(RawTxChain, GetRawTransactionFromPoolBlockAndIndex)
{
    // Runs once without and once with the transaction index, each time on a node with a directory
    // of its own. Just the last lookup in the loop differs between the rounds.
    for (bool fTxIndex : {false, true}) {
        CTestNode node(dir / (fTxIndex ? "indexed" : "plain"),
                       fTxIndex ? std::vector<std::string>{"-txindex"} : std::vector<std::string>{});
        // Puts enough blocks on top of the first coinbases that those of heights 1 and 2 can be
        // spent below.
        ASSERT_TRUE(builder.Extend(101));
        const CTransaction spend = builder.Spend(builder.CoinbaseAt(1), 0, 1, 1000);
        // spend goes into a block, while pooled stays in the pool, so the two sources of the
        // lookup are covered by two transactions.
        const CBlock block = MineAndProcess(Tip(), {spend});
        const CTransaction pooled = builder.Spend(builder.CoinbaseAt(2), 0, 1, 1000);
        {
            SCOPED_LOCK(cs_main);
            CValidationState state;
            ASSERT_TRUE(AcceptToMemoryPool(pooled, state, true, false, nullptr));
        }

        const JSONValue pool = Verbose(pooled.GetHash());
        // No block members: a transaction in the pool belongs to no block yet.
        EXPECT_EQ(MemberNames(pool), (Names{"hex", "txid", "version", "locktime", "vin", "vout"}));
        // The short form must give the same hex as the object form, and that hex must decode to
        // the same id.
        const CCallResult hex = Call("getrawtransaction", "[" + Quoted(pooled.GetHash().ToHex()) + "]");
        EXPECT_EQ(hex.result.getStr(), pool["hex"].getStr());
        const CCallResult decoded = Call("decoderawtransaction", "[" + Quoted(hex.result.getStr()) + "]");
        EXPECT_EQ(decoded.result["txid"].getStr(), pooled.GetHash().ToHex());

        const JSONValue confirmed = Verbose(spend.GetHash());
        EXPECT_EQ(MemberNames(confirmed), (Names{"hex", "txid", "version", "locktime", "vin", "vout", "blockhash",
                                                 "confirmations", "time", "blocktime"}));
        EXPECT_EQ(confirmed["blockhash"].getStr(), block.GetHash().ToHex());
        // The block that holds it is the tip and counts as the first confirmation. The block mined
        // below raises the number to 2.
        EXPECT_EQ(confirmed["confirmations"].getInt64(), 1);
        // A transaction has no time of its own here, so both members show the time of its block.
        EXPECT_EQ(confirmed["time"].getInt64(), block.nTime);
        EXPECT_EQ(confirmed["blocktime"].getInt64(), block.nTime);
        (void)MineAndProcess(Tip());
        EXPECT_EQ(Verbose(spend.GetHash())["confirmations"].getInt64(), 2);

        // spend used up this coinbase, so no unspent output leads to it any more. Only the index
        // can still find it, whereas spend itself is found in both rounds.
        const CCallResult fullySpent = Call("getrawtransaction", "[" + Quoted(builder.CoinbaseAt(1).GetHash().ToHex()) + "]");
        if (fTxIndex) {
            EXPECT_EQ(fullySpent.nCode, 0) << fullySpent.strMessage;
        } else {
            EXPECT_EQ(fullySpent.nCode, RPCFAULT_BAD_ADDRESS_OR_KEY);
            EXPECT_EQ(fullySpent.strMessage, "No information available about transaction");
        }
    }
    // No node is running any more at this point. These calls fail while their parameters are read,
    // before anything is looked up.
    ExpectErrors({
        {"getrawtransaction", R"(["0x00"])", RPCFAULT_BAD_PARAMETER, "parameter 1 must be hexadecimal string (not '0x00')"},
        {"getrawtransaction", "[5]", RPCFAULT_BAD_PARAMETER, "parameter 1 must be hexadecimal string (not '')"},
        {"getrawtransaction", R"(["00", "1"])", RPCFAULT_GENERAL, "value is type str, expected int"},
    });
}

TEST_F(RawTxChain, BlockMembersOffTheMainChain)
{
    CTestNode node(dir / "node");
    ASSERT_TRUE(builder.Extend(3));
    const CBlockIndex* pindexTip = Tip();
    // Built on the parent of the tip, so it has the same height as the tip and does not replace
    // it. The node knows the block, but it is not on the main chain.
    const CBlock side = MineAndProcess(pindexTip->pprev); // less work than the tip: stays aside

    // Held because DescribeTransaction is called here directly and not through a command.
    SCOPED_LOCK(cs_main);
    const CTransaction coinbase = side.vtx[0];
    // A hash the node has no block for gives just the hash. A known block off the main chain also
    // gets "confirmations", with the value 0, but no times.
    for (const auto& [hashBlock, vExpected] :
         std::vector<std::pair<uint256, Names>>{{uint256(12345), {"blockhash"}},
                                                {side.GetHash(), {"blockhash", "confirmations"}}}) {
        JSONValue described(JSONObject{});
        DescribeTransaction(coinbase, hashBlock, described);
        const Names vNames = MemberNames(described);
        // Skips txid, version, locktime, vin and vout. "hex" is not among them, as the command
        // adds that member and not this function.
        EXPECT_EQ(Names(vNames.begin() + 5, vNames.end()), vExpected);
        // find gives null for a missing member, which is the case in the first round.
        if (described.find("confirmations") != nullptr) {
            EXPECT_EQ(described["confirmations"].getInt64(), 0);
        }
    }
}

TEST_F(RawTxChain, SendRawTransactionAcceptsAnnouncesAndRefusesAgain)
{
    CTestNode node(dir / "node");
    ASSERT_TRUE(builder.Extend(101));
    // quiet keeps the value it was constructed with, so the three peers show three cases: wants
    // transactions, wants none, and wants them through a filter.
    peer.fRelayTransactions = true;
    filtered.fRelayTransactions = true;
    // Nothing is inserted into the new filter, so it lets no transaction through although the peer
    // asked for relaying.
    filtered.pBloomFilter = std::make_unique<CPeerBloomFilter>(8, 1, 0, 0);
    {
        SCOPED_LOCK(cs_vNodes);
        vNodes.insert(vNodes.end(), {&peer, &quiet, &filtered});
    }
    CCallResult sent;
    // The fixture's helper builds, signs and sends. sent is checked here, because the helper
    // leaves the outcome of the last step open.
    const std::string strHex = SendSpendOf(builder.CoinbaseAt(1), sent);
    ASSERT_EQ(sent.nCode, 0) << sent.strMessage;
    CTransaction tx;
    ASSERT_TRUE(DecodeRawTransaction(HexToBytes(strHex), tx));
    // The reply is the transaction id, computed again here from the bytes that were sent.
    EXPECT_EQ(sent.result.getStr(), tx.GetHash().ToHex());
    EXPECT_TRUE(InPool(tx));
    // Acceptance has to reach the wallet too, not only the pool and the peers.
    EXPECT_TRUE(wallet.Heard(tx.GetHash(), uint256()));
    // Comparing the complete list shows that the announcement was queued exactly once.
    EXPECT_EQ(peer.vPendingInventory, (std::vector<CInv>{CInv(INV_TX, tx.GetHash())}));
    EXPECT_TRUE(quiet.vPendingInventory.empty());
    EXPECT_TRUE(filtered.vPendingInventory.empty());

    const CCallResult again = Call("sendrawtransaction", "[" + Quoted(strHex) + "]");
    // A transaction that is already in the pool is refused in the same way as an invalid one; the
    // text does not tell the two apart.
    EXPECT_EQ(again.nCode, RPCFAULT_DECODE);
    EXPECT_EQ(again.strMessage, "TX rejected");
    EXPECT_EQ(peer.vPendingInventory.size(), 1u) << "not announced again";

    // Taken before the failing calls, to show at the end that none of them changed the pool.
    const size_t nPoolSize = mempool.size();
    CTransaction badSig = tx;
    // The last byte of the scriptSig is the hash type, so ALL, which is 1, becomes 0, while the
    // signature bytes stay as they are.
    badSig.vin[0].scriptSig.back() ^= 1;
    ExpectErrors({
        {"sendrawtransaction", R"(["zz"])", RPCFAULT_BAD_PARAMETER, "parameter must be hexadecimal string (not 'zz')"},
        {"sendrawtransaction", "[" + Quoted(strHex.substr(0, 20)) + "]", RPCFAULT_DECODE, "TX decode failed"},
        {"sendrawtransaction", "[" + Quoted(EncodeRawTransaction(badSig)) + "]", RPCFAULT_DECODE, "TX rejected"},
        {"sendrawtransaction", "[[]]", RPCFAULT_BAD_PARAMETER, "parameter must be hexadecimal string (not '')"},
    });
    EXPECT_EQ(mempool.size(), nPoolSize);

    (void)MineAndProcess(Tip(), {tx});
    // Mining takes the transaction out of the pool. Sending it again now gives an error of its
    // own, with another code than the refusal of a transaction still in the pool.
    EXPECT_FALSE(InPool(tx));
    ExpectErrors({{"sendrawtransaction", "[" + Quoted(strHex) + "]", RPCFAULT_BAD_ADDRESS_OR_KEY,
                   "transaction already in block chain"}});
}

TEST_F(RawTxChain, SigningSeesPoolOutputsAndTrailingHexIsIgnoredOnSend)
{
    CTestNode node(dir / "node");
    ASSERT_TRUE(builder.Extend(101));
    CCallResult sent;
    const std::string strParent = SendSpendOf(builder.CoinbaseAt(1), sent);
    // The second use of sent below overwrites this result, so it has to be checked first.
    ASSERT_EQ(sent.nCode, 0) << sent.strMessage;
    CTransaction parent;
    ASSERT_TRUE(DecodeRawTransaction(HexToBytes(strParent), parent));

    // The child spends a pool output the signer finds by itself.
    const std::string strChild = SendSpendOf(parent, sent);
    // The parent is unconfirmed, so signing and acceptance both depend on its output being visible
    // in the pool.
    EXPECT_EQ(sent.nCode, 0) << sent.strMessage;
    // Parent and child. The child does not replace the parent it spends.
    EXPECT_EQ(mempool.size(), 2u);

    // Bytes after the transaction are ignored.
    const CTransaction other = builder.Spend(builder.CoinbaseAt(2), 0, 1, 1000);
    // The two extra bytes would make signrawtransaction refuse the text; sending reads one
    // transaction and stops.
    const CCallResult trailing = Call("sendrawtransaction", "[" + Quoted(EncodeRawTransaction(other) + "00ff") + "]");
    EXPECT_EQ(trailing.nCode, 0) << trailing.strMessage;
    EXPECT_TRUE(InPool(other));
}

// The wallet's spendable outputs on a chain whose coinbases pay a key of
// the wallet: bounds, filter, locks, member order and the errors.
// Rescans the chain into a wallet and makes it the node's wallet for the
// guard's lifetime.
struct CNodeWallet {
    explicit CNodeWallet(CWallet& wallet)
    {
        {
            // cs_main is taken before the wallet's lock. Both are released at the end of this
            // block, before the wallet becomes visible to the commands.
            SCOPED_LOCK(cs_main);
            SCOPED_LOCK(wallet.cs_wallet);
            (void)wallet.RescanBlocks(GetBlockIndexAtHeight(0), true);
        }
        // Set after the scan, so a command never finds the wallet without its history. The wallet
        // is borrowed and must outlive this guard.
        pwalletMain = &wallet;
    }
    ~CNodeWallet() { pwalletMain = nullptr; }
    // A copy would clear pwalletMain when it is destroyed, while the first guard is still meant to
    // hold it.
    CNodeWallet(const CNodeWallet&) = delete;
    CNodeWallet& operator=(const CNodeWallet&) = delete;
};

TEST_F(RawTxChain, ListUnspentBoundsFilterLocksAndErrors)
{
    CTestNode node(dir / "node");
    ASSERT_TRUE(builder.Extend(COINBASE_MATURITY_DEPTH + 4));
    CWallet wallet;
    // The key has to be in the wallet before the rescan below; that is how the scan recognises the
    // coinbases as its own.
    ASSERT_TRUE(wallet.AddKey(builder.MinerKey()));
    const CKeyID minerId = builder.MinerKey().GetPubKey().ComputeKeyId();
    const CNodeWallet installed(wallet);
    // Reduces the reply to its sorted depths. A depth identifies a coinbase here, and sorting
    // makes the result independent of the listing order, which follows the random-looking
    // transaction ids.
    const auto listed = [](const std::string& strParams) {
        const CCallResult call = Call("listunspent", strParams);
        EXPECT_EQ(call.nCode, 0) << strParams << ": " << call.strMessage;
        std::vector<int> vDepths;
        for (const JSONValue& entry : call.result.getArray())
            vDepths.push_back(entry["confirmations"].getInt());
        std::sort(vDepths.begin(), vDepths.end());
        return vDepths;
    };
    const int nTip = nBestHeight;
    // With D for the maturity depth and the tip at height D + 4, this is 5: the coinbases of
    // heights 1 to 5 can be spent.
    const int nMature = nTip - COINBASE_MATURITY_DEPTH + 1; // heights 1 .. nMature have matured
    // Depths in rising order: height 5 has depth D, height 1 has depth D + 4. The front element is
    // thus the youngest mature coinbase and the last one the oldest.
    std::vector<int> vAll;
    for (int nHeight = nMature; nHeight >= 1; --nHeight)
        vAll.push_back(nTip - nHeight + 1);

    // Without a label the address comes alone; with one, "account" follows.
    CCallResult call = Call("listunspent", "[]");
    ASSERT_EQ(call.nCode, 0) << call.strMessage;
    // Stops the test on a wrong count, since element 0 is read next.
    ASSERT_EQ(call.result.getArray().size(), vAll.size());
    const JSONValue first = call.result.getArray()[0];
    EXPECT_EQ(MemberNames(first),
              (std::vector<std::string>{"txid", "vout", "address", "scriptPubKey", "amount", "confirmations"}));
    // The label is empty on purpose: an entry in the address book is what brings "account" into
    // the reply, even when its text is empty.
    wallet.mapAddressBook[minerId] = "";
    call = Call("listunspent", "[]");
    const JSONValue labelled = call.result.getArray()[0];
    EXPECT_EQ(MemberNames(labelled), (std::vector<std::string>{"txid", "vout", "address", "account", "scriptPubKey",
                                                                 "amount", "confirmations"}));
    EXPECT_EQ(labelled["account"].getStr(), "");
    EXPECT_EQ(labelled["address"].getStr(), AddressOf(minerId));
    // Turns the depth back into a height, the reverse of the formula above, because the first
    // entry may be any of the coinbases.
    const CTransaction coinbase = builder.CoinbaseAt(nTip - labelled["confirmations"].getInt() + 1);
    EXPECT_EQ(labelled["txid"].getStr(), coinbase.GetHash().ToHex());
    EXPECT_EQ(labelled["vout"].getInt(), 0);
    EXPECT_EQ(labelled["scriptPubKey"].getStr(), BytesToHex(coinbase.vout[0].scriptPubKey));
    EXPECT_EQ(WriteJSON(labelled["amount"]), WriteJSON(AmountToJSON(coinbase.vout[0].nValue)));
    std::vector<uint256> vTxids;
    for (const JSONValue& entry : call.result.getArray())
        vTxids.push_back(HashFromParam(entry["txid"], "txid"));
    EXPECT_TRUE(std::is_sorted(vTxids.begin(), vTxids.end())) << "in the wallet's transaction order";

    const std::string strMiner = Quoted(AddressOf(minerId));
    const std::string strOther = Quoted(AddressOf(CKeyID(uint160(7))));
    const int nDeepest = vAll.back();
    // Bounds are inclusive, so equal to the deepest or the shallowest depth they still select one
    // output. A minimum above the maximum selects nothing, a negative minimum or a maximum beyond
    // 32 bits is accepted, and an empty address list filters nothing.
    struct {
        std::string strParams;
        std::vector<int> vDepths;
    } const cases[] = {
        {"[]", vAll},
        {"[0]", vAll},
        {"[" + std::to_string(nDeepest) + "]", {nDeepest}},
        {"[1, " + std::to_string(vAll[0]) + "]", {vAll[0]}},
        {"[5, 4]", {}},
        {"[-5, 99999999999]", vAll},
        {"[1, 9999999, []]", vAll},
        {"[1, 9999999, [" + strMiner + "]]", vAll},
        {"[1, 9999999, [" + strOther + "]]", {}},
        {"[1, 9999999, [" + strOther + ", " + strMiner + "]]", vAll},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listed(c.strParams), c.vDepths) << c.strParams;

    // A locked output drops out.
    const COutPoint lockedOutput(builder.CoinbaseAt(nMature).GetHash(), 0);
    {
        SCOPED_LOCK(wallet.cs_wallet);
        // The lock on the wallet is needed around this change and is released before the command
        // is called.
        wallet.LockOutput(lockedOutput);
    }
    // The locked coinbase is the one at height nMature, whose depth is the first element of vAll.
    EXPECT_EQ(listed("[]"), std::vector<int>(vAll.begin() + 1, vAll.end()));

    // The same key id written for the other network, to be refused once the flag is cleared again.
    fTestNetwork = true;
    const std::string strTestNet = AddressOf(minerId);
    fTestNetwork = false;
    const std::string strHelp = rpc_command_table.HelpText("listunspent");
    // Compared to the letter, the double blank before the address list included.
    EXPECT_EQ(strHelp.substr(0, strHelp.find('\n')), R"(listunspent [minconf=1] [maxconf=9999999]  ["address",...])");
    // null is a wrong type here and not an omitted parameter, in contrast to signrawtransaction,
    // which accepts it for the parameters in between. An address of the other network and a
    // repeated one are refused instead of being skipped.
    ExpectErrors({
        {"listunspent", "[1, 2, [], 4]", RPCFAULT_GENERAL, strHelp},
        {"listunspent", R"(["1"])", RPCFAULT_WRONG_TYPE, "Expected type int, got str"},
        {"listunspent", "[1, 1.5]", RPCFAULT_WRONG_TYPE, "Expected type int, got real"},
        {"listunspent", "[1, 2, {}]", RPCFAULT_WRONG_TYPE, "Expected type array, got obj"},
        {"listunspent", "[null]", RPCFAULT_WRONG_TYPE, "Expected type int, got null"},
        {"listunspent", "[1, 2, [" + Quoted(strTestNet) + "]]", RPCFAULT_BAD_ADDRESS_OR_KEY,
         "Invalid Tovaline address: " + strTestNet},
        {"listunspent", R"([1, 2, ["nonsense"]])", RPCFAULT_BAD_ADDRESS_OR_KEY, "Invalid Tovaline address: nonsense"},
        {"listunspent", "[1, 2, [" + strMiner + ", " + strMiner + "]]", RPCFAULT_BAD_PARAMETER,
         "Invalid parameter, duplicated address: " + AddressOf(minerId)},
    });
    EXPECT_EQ(Call("listunspent", "[1, 2, [5]]").nCode, RPCFAULT_GENERAL) << "an element that is no string";
    // Unloads the wallet early. The guard sets the pointer to null once more at the end, which
    // does no harm.
    pwalletMain = nullptr;
    ExpectErrors({{"listunspent", "[]", RPCFAULT_UNKNOWN_METHOD, "Method not found (disabled)"}});
}

// Script-hash and bare multisignature outputs of the wallet: the redeem
// script joins its output, a bare one has no address and no filter takes it.
TEST_F(RawTxChain, ListUnspentScriptOutputs)
{
    CTestNode node(dir / "node");
    ASSERT_TRUE(builder.Extend(COINBASE_MATURITY_DEPTH + 1));
    const CKeyID minerId = builder.MinerKey().GetPubKey().ComputeKeyId();
    CScript redeem;
    // One signature of one key, and the key is the miner's, so the wallet can sign both the bare
    // script and the one behind the hash.
    redeem.MakeMultisig(1, {minerId});
    const CScriptID scriptId(Ripemd160Sha256(redeem.begin(), redeem.end()));
    const CTransaction coinbase = builder.CoinbaseAt(1);
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(coinbase.GetHash(), 0));
    CScript scriptHash, keyHash;
    scriptHash.PayTo(scriptId);
    keyHash.PayTo(minerId);
    // Three outputs of 1, 2 and the remaining coins less 1000 units for the fee. The same key
    // controls all of them, through three kinds of script.
    tx.vout.emplace_back(COIN, scriptHash);
    tx.vout.emplace_back(2 * COIN, redeem);
    tx.vout.emplace_back(coinbase.vout[0].nValue - 3 * COIN - 1000, keyHash);
    // Signed last, since ALL covers the outputs: adding one afterwards would make the signature
    // invalid.
    ASSERT_TRUE(SignSignature(builder.MinerKeyStore(), coinbase, tx, 0, HASHTYPE_ALL));
    (void)MineAndProcess(Tip(), {tx});

    CWallet wallet;
    // The redeem script is needed before the rescan, or the wallet could not recognise the
    // script-hash output as its own.
    ASSERT_TRUE(wallet.AddKey(builder.MinerKey()) && wallet.AddRedeemScript(redeem));
    const CNodeWallet installed(wallet);

    // Depth 1 holds the new block's immature coinbase, never listed, and tx.
    const CCallResult call = Call("listunspent", "[1, 1]");
    ASSERT_EQ(call.nCode, 0) << call.strMessage;
    const JSONArray& entries = call.result.getArray();
    // The block also paid its own coinbase to the miner, so a fourth entry would mean that an
    // immature output was listed.
    ASSERT_EQ(entries.size(), 3u);
    using Names = std::vector<std::string>;
    // The redeem script stands right after the script it belongs to, so the entry can be handed to
    // a signer.
    EXPECT_EQ(MemberNames(entries[0]),
              (Names{"txid", "vout", "address", "scriptPubKey", "redeemScript", "amount", "confirmations"}));
    EXPECT_EQ(entries[0]["address"].getStr(), AddressOf(scriptId));
    EXPECT_EQ(entries[0]["redeemScript"].getStr(), BytesToHex(redeem));
    // Without "address": the script is multisignature, and no single address stands for it,
    // although the wallet can spend it.
    EXPECT_EQ(MemberNames(entries[1]), (Names{"txid", "vout", "scriptPubKey", "amount", "confirmations"}));
    EXPECT_EQ(entries[1]["scriptPubKey"].getStr(), BytesToHex(redeem));
    EXPECT_EQ(WriteJSON(entries[1]["amount"]), "2.00000000");
    EXPECT_EQ(MemberNames(entries[2]), (Names{"txid", "vout", "address", "scriptPubKey", "amount", "confirmations"}));
    // Outputs of one transaction come in index order, so the position in the list equals "vout".
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i]["txid"].getStr(), tx.GetHash().ToHex());
        EXPECT_EQ(entries[i]["vout"].getInt(), i);
    }

    // Reduces the reply to its output indexes. They identify the entries here because all of them
    // belong to one transaction.
    const auto listedOutputs = [](const std::string& strParams) {
        const CCallResult filtered = Call("listunspent", strParams);
        EXPECT_EQ(filtered.nCode, 0) << strParams << ": " << filtered.strMessage;
        std::vector<int> vOutputs;
        for (const JSONValue& entry : filtered.result.getArray())
            vOutputs.push_back(entry["vout"].getInt());
        return vOutputs;
    };
    // The miner's address below selects only output 2, although the same key also signs for
    // outputs 0 and 1: the filter goes by the address of the script, not by the key.
    EXPECT_EQ(listedOutputs("[1, 1, [" + Quoted(AddressOf(scriptId)) + "]]"), std::vector<int>{0});
    EXPECT_EQ(listedOutputs("[1, 1, [" + Quoted(AddressOf(minerId)) + "]]"), std::vector<int>{2});
    EXPECT_EQ(listedOutputs("[1, 1, [" + Quoted(AddressOf(scriptId)) + ", " + Quoted(AddressOf(minerId)) + "]]"),
              (std::vector<int>{0, 2}))
        << "the bare multisignature output never passes a filter";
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
    // Has to be an empty object, because DescribeScriptPubKey appends to what it is given.
    JSONValue out(JSONObject{});
    DescribeScriptPubKey(script, out);
    return out;
}

// The destinations and versions the addresses of out decode to.
void ExpectAddresses(const JSONValue& out, const std::vector<TxDestination>& dests, unsigned char nKeyVersion,
                     unsigned char nScriptVersion)
{
    // The number is asserted first, as the loop indexes both lists by the size of dests.
    const JSONArray& addresses = out["addresses"].getArray();
    ASSERT_EQ(addresses.size(), dests.size());
    for (size_t i = 0; i < dests.size(); ++i) {
        CSarvexAddress address;
        // Addresses are decoded and not compared as text, so destination and network version are
        // checked separately and a failure tells which one is wrong.
        ASSERT_TRUE(address.ParseString(addresses[i].getStr()));
        EXPECT_EQ(address.GetDestination(), dests[i]) << i;
        // Alternative 1 of the destination is the key id; the other kind used here is the script
        // id, which has a version of its own.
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
    // The first key appears twice. All three places have to be reported in script order, without
    // merging equal ones.
    multisig.MakeMultisig(2, {a, b, a});
    // Asks for three signatures of two keys, which nobody can give, so it must not be reported as
    // multisignature.
    badMultisig.MakeMultisig(3, {a, b});
    oddBytes << OP_RETURN << valtype{1, 2, 3};

    // The same scripts are described on both networks. Only the address texts may change, so the
    // expected versions are picked from the flag.
    for (const bool fTest : {false, true}) {
        fTestNetwork = fTest;
        const unsigned char nKey = fTest ? PUBKEY_ADDRESS_TEST : PUBKEY_ADDRESS;
        const unsigned char nScript = fTest ? SCRIPT_ADDRESS_TEST : SCRIPT_ADDRESS;

        // Three ways to match no template: no bytes at all, an impossible multisignature, and an
        // opcode followed by data. The raw forms are still given, while "reqSigs" and "addresses"
        // are left out and not sent empty.
        for (const CScript& script : {CScript(), badMultisig, oddBytes}) {
            const JSONValue out = Describe(script);
            EXPECT_EQ(MemberNamesOf(out), (std::vector<std::string>{"asm", "hex", "type"}));
            EXPECT_EQ(out["asm"].getStr(), script.ToAsmString());
            EXPECT_EQ(out["hex"].getStr(), BytesToHex(script.begin(), script.end()));
            EXPECT_EQ(out["type"].getStr(), "nonstandard");
        }

        // In this order "reqSigs" stands before "type", for each template that was recognised.
        const std::vector<std::string> full = {"asm", "hex", "reqSigs", "type", "addresses"};
        const JSONValue key = Describe(keyHash);
        EXPECT_EQ(MemberNamesOf(key), full);
        EXPECT_EQ(key["asm"].getStr(), BytesToHex(a.begin(), a.end()) + " OP_CHECKSIG");
        // 14 is the push of 20 bytes, the length of a key id, and ac is OP_CHECKSIG. The script
        // holds nothing else.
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
        // The number of signatures required, 2, and not the three keys listed.
        EXPECT_EQ(multi["reqSigs"].getInt64(), 2);
        EXPECT_EQ(multi["type"].getStr(), "multisig");
        ExpectAddresses(multi, {a, b, a}, nKey, nScript);
    }
    // Put back before the last part, so no later test runs with the flag set.
    fTestNetwork = false;

    // Members are appended to what the object holds.
    JSONValue out(JSONObject{});
    // The object already has a "hex" member. Appending does not replace it, so the name is there
    // twice afterwards and a lookup finds the older value.
    out.push_back("hex", "first");
    DescribeScriptPubKey(CScript(), out);
    EXPECT_EQ(MemberNamesOf(out), (std::vector<std::string>{"hex", "asm", "hex", "type"}));
    EXPECT_EQ(out["hex"].getStr(), "first");
}
