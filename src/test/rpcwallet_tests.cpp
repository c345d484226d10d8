// The wallet commands through the node's command table, on a scratch wallet
// loaded as the node's wallet.
#include "rpcdump.h"
#include "rpcwallet.h"

#include "base58.h"
#include "hash.h"
#include "sync.h"
#include "timedata.h"
#include "key.h"
#include "sarvexrpc.h"
#include "strencodings.h"
#include "ui_interface.h"
#include "wallet.h"
#include "walletinterface.h"

#include "test/rpctestutil.h"
#include "test/walletfiletest.h"
#include "test/walletfixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs wallet commands by name through CallRPC or tables of expected faults, then checks the
// returned JSON, the fault code and text, and the state left in the wallet. One fixture loads an
// in-memory wallet with two known keys and locks it under a raw master key; the other loads a
// file-backed wallet and encrypts it through the command itself. Both work on process-wide state:
// pwalletMain, the network flag, the shutdown flag and the relock deadline. A test that changes
// one of these mid-way must put it back before later steps that depend on it.
const std::string LOCKED_TEXT = "Error: Please enter the wallet passphrase with walletpassphrase first.";

// Gives the text as a JSON string literal, quotes and escapes included, so that it can be spliced
// into the parameter text of a fault table.
std::string Quoted(const std::string& text) { return WriteJSON(JSONValue(text)); }

// The encoding follows fTestNetwork at the time of the call, so tests that switch networks take
// the main-network string first.
std::string AddressOf(const TxDestination& dest) { return CSarvexAddress(dest).ToString(); }

// The generated keys are compressed: 33 bytes, so 66 hex digits with a lead byte of 02 or 03. The
// multisig failure cases cut off those first two digits to build bad keys.
std::string PubKeyHex(const CKey& key)
{
    const CPubKey pubkey = key.GetPubKey();
    return BytesToHex(pubkey.begin(), pubkey.end());
}


// A scratch wallet loaded as the node's wallet, with two keys.
class WalletRPC : public testing::Test
{
protected:
    // Runs before each test on a fresh fixture object, so no keys, labels or output locks carry
    // over. The network flag is global, hence it is saved here and forced to the main network,
    // which the expected addresses and secret versions assume.
    void SetUp() override
    {
        keys[0].GenerateNew();
        keys[1].GenerateNew();
        ASSERT_TRUE(wallet.AddKey(keys[0]) && wallet.AddKey(keys[1]));
        pwalletMain = &wallet;
        fTestNetworkBefore = fTestNetwork;
        fTestNetwork = false;
    }
    void TearDown() override
    {
        // The threads stop first because the relock watcher was handed a pointer to this fixture's
        // wallet; it must be gone before the wallet is destroyed along with the fixture.
        StopWalletThreads();
        pwalletMain = nullptr;
        fTestNetwork = fTestNetworkBefore;
    }

    std::string Address(int i) const { return AddressOf(keys[i].GetPubKey().ComputeKeyId()); }

    // Encrypted under a fixed master key and locked.
    void EncryptAndLock() { ASSERT_TRUE(wallet.EncryptAllKeys(masterKey)); }

    // Has no file behind it, which is why backupwallet must fail on it. Tests reach into its maps
    // directly to set up labels and scripts.
    CWallet wallet;
    CKey keys[2];
    // Used both by EncryptAndLock and by the tests' UnlockWith calls, so this fixture can unlock
    // without a passphrase or key derivation.
    const KeyMaterial masterKey = KeyMaterial(32, 7);
    bool fTestNetworkBefore = false;
};

} // namespace

// The digest of "hello" is fixed; a NUL inside the message counts.
TEST(SignedMessage, HashKnownAnswer)
{
    const uint256 hash = SignedMessageHash("hello");
    EXPECT_EQ(BytesToHex(hash.begin(), hash.end()), "f018a54fba624a4e002f2a9a83391fb095dfb293768dcf3d0d97213e434908a5");
    // The explicit length 6 matters: built from a bare literal, the string would end at the NUL
    // and both sides would hash "hel".
    EXPECT_NE(SignedMessageHash(std::string("hel\0lo", 6)), SignedMessageHash("hel"));
}

TEST_F(WalletRPC, SignAndVerifyMessage)
{
    // Covers an ordinary, an empty and a binary message. The length 5 keeps the NUL and the line
    // ending in the third one, so a command that trimmed or cut its input would fail here.
    for (const std::string& strMessage : {std::string("hello"), std::string(), std::string("a\0b\r\n", 5)}) {
        const JSONValue sig = CallRPC("signmessage", {Address(0), strMessage});
        // A compact signature has 65 bytes. Base64 turns 3 bytes into 4 characters, so 65 bytes
        // need 22 groups, which is 88 characters; the last group holds 2 bytes and ends in one
        // '='.
        ASSERT_EQ(sig.getStr().size(), 88u);
        EXPECT_EQ(sig.getStr().back(), '=');
        EXPECT_EQ(CallRPC("verifymessage", {Address(0), sig, strMessage}), JSONValue(true));
        // A wrong signer or a changed message is an ordinary false result, not a fault; callers
        // must look at the value.
        EXPECT_EQ(CallRPC("verifymessage", {Address(1), sig, strMessage}), JSONValue(false));
        EXPECT_EQ(CallRPC("verifymessage", {Address(0), sig, strMessage + "x"}), JSONValue(false));
    }
    // Needs no wallet.
    const JSONValue sig = CallRPC("signmessage", {Address(1), "m"});
    // The signature was made just before, while the wallet was still loaded, since signing needs
    // the private key. From here on verifymessage works from its parameters alone, and signmessage
    // is reported as a disabled method.
    pwalletMain = nullptr;
    EXPECT_EQ(CallRPC("verifymessage", {Address(1), sig, "m"}), JSONValue(true));
    EXPECT_EQ(RPCFaultOf("signmessage", {Address(1), "m"}), (CRPCFaultSeen{-32601, "Method not found (disabled)"}));
}

TEST_F(WalletRPC, MessageFailures)
{
    // A key the wallet never saw gives a well-formed key address with no private key behind it,
    // which separates fault -4 from the two -3 faults for a bad string and a script address.
    CKey stranger;
    stranger.GenerateNew();
    const std::string strStranger = AddressOf(stranger.GetPubKey().ComputeKeyId());
    const std::string strScript = AddressOf(CScriptID(uint160(5)));
    // Valid base64, but 64 bytes is one short of a compact signature. It gets past the decoding
    // check that stops "abc" and must then count as a failed verification.
    const std::string strSig64 = ToBase64(std::string(64, '\1'));
    // A row holds the command, its parameters as JSON text, and the expected code and message. The
    // last row, with code 0 and text "false", expects a normal return value instead of a fault.
    ExpectFaults({
        {"signmessage", "[\"nonsense\", \"m\"]", {-3, "Invalid address"}},
        {"signmessage", "[" + Quoted(strScript) + ", \"m\"]", {-3, "Address does not refer to key"}},
        {"signmessage", "[" + Quoted(strStranger) + ", \"m\"]", {-4, "Private key not available"}},
        {"signmessage", "[" + Quoted(Address(0)) + ", 5]", {-1, "value is type int, expected str"}},
        {"signmessage", "[" + Quoted(Address(0)) + "]", {-1, "signmessage <tovalineaddress> <message>\n"
                                                             "Sign a message with the private key of an address"}},
        {"verifymessage", "[\"nonsense\", \"x\", \"m\"]", {-3, "Invalid address"}},
        {"verifymessage", "[" + Quoted(strScript) + ", \"x\", \"m\"]", {-3, "Address does not refer to key"}},
        {"verifymessage", "[" + Quoted(Address(0)) + ", \"abc\", \"m\"]", {-5, "Malformed base64 encoding"}},
        {"verifymessage", "[" + Quoted(Address(0)) + ", " + Quoted(strSig64) + ", \"m\"]", {0, "false"}},
    });
    // Locked: -13 before the address is looked at.
    EncryptAndLock();
    // The first row repeats the malformed address that gave -3 while the wallet was open, so
    // getting -13 now shows the order of the checks.
    ExpectFaults({
        {"signmessage", "[\"nonsense\", \"m\"]", {-13, LOCKED_TEXT}},
        {"signmessage", "[" + Quoted(Address(0)) + ", \"m\"]", {-13, LOCKED_TEXT}},
    });
    // Signing with the same address must work again, which shows that encrypting kept the private
    // key and that the earlier refusals came from the lock alone.
    ASSERT_TRUE(wallet.UnlockWith(masterKey));
    const JSONValue sig = CallRPC("signmessage", {Address(0), "m"});
    EXPECT_EQ(CallRPC("verifymessage", {Address(0), sig, "m"}), JSONValue(true));
}

TEST_F(WalletRPC, CreateMultisig)
{
    // Not added to the wallet: createmultisig takes a plain public key and does not require owning
    // it.
    CKey extra;
    extra.GenerateNew();
    const std::string strKeys =
        "[" + Quoted(PubKeyHex(keys[0])) + "," + Quoted(PubKeyHex(keys[1])) + "," + Quoted(PubKeyHex(extra)) + "]";
    const JSONValue result = CallRPC("createmultisig", Params("[2, " + strKeys + "]"));
    EXPECT_EQ(MemberNames(result), (std::vector<std::string>{"address", "redeemScript"}));
    const std::string strScript = result["redeemScript"].getStr();
    // The script holds 20-byte key ids, not whole public keys: 1 byte for the required count, 3
    // times 21 bytes for a length byte and an id, 1 for the key count and 1 for the opcode. That
    // is 66 bytes, or 132 hex digits.
    ASSERT_EQ(strScript.size(), 132u);
    // 52 is OP_2, the required signatures, and 14 is the push of 20 bytes that starts the first
    // key id.
    EXPECT_EQ(strScript.substr(0, 4), "5214");
    // The last two bytes are OP_3, the number of keys, and OP_CHECKMULTISIG.
    EXPECT_EQ(strScript.substr(128), "53ae");
    const CSarvexAddress address(result["address"].getStr());
    EXPECT_EQ(address.GetVersion(), SCRIPT_ADDRESS);
    const std::vector<unsigned char> vchScript = HexToBytes(strScript);
    // The address commits to the script by its hash, RIPEMD-160 over SHA-256, so the destination
    // can be recomputed from the returned redeemScript.
    EXPECT_EQ(address.GetDestination(), TxDestination(CScriptID(Ripemd160Sha256(vchScript.begin(), vchScript.end()))));
    EXPECT_EQ(CallRPC("createmultisig", Params("[2, " + strKeys + "]")), result);

    // With a wallet a key-id address stands for its key; the same key twice is kept twice.
    const JSONValue byAddress = CallRPC(
        "createmultisig", Params("[2, [" + Quoted(Address(0)) + "," + Quoted(Address(1)) + "," + Quoted(PubKeyHex(extra)) + "]]"));
    // Equality covers the address as well as the script, so the order of the keys must also be the
    // same whether they come in as addresses or as hex.
    EXPECT_EQ(byAddress, result);
    const JSONValue twice =
        CallRPC("createmultisig", Params("[1, [" + Quoted(PubKeyHex(extra)) + "," + Quoted(PubKeyHex(extra)) + "]]"));
    // Two entries of 21 bytes plus the 3 bytes of counts and opcode make 45 bytes. Had the
    // duplicate been dropped, the script would be 24 bytes long.
    EXPECT_EQ(twice["redeemScript"].getStr().size(), 2u * 45);
}

TEST_F(WalletRPC, MultisigFailures)
{
    const std::string strKey = Quoted(PubKeyHex(keys[0]));
    const std::string strScriptAddress = AddressOf(CScriptID(uint160(9)));
    // Has the lead byte and the length of an uncompressed key, 2 + 64 + 64 hex digits or 65 bytes,
    // but a made-up second coordinate. The length is right, so the refusal must come from checking
    // the point itself.
    std::string strUncompressed = "04" + PubKeyHex(keys[0]).substr(2) + std::string(64, '1');
    // One key more than the limit of 16. Repeating a single key is enough, because duplicates are
    // counted separately.
    std::string strSeventeen = "[";
    for (int i = 0; i < 17; ++i)
        strSeventeen += std::string(i ? "," : "") + strKey;
    strSeventeen += "]";
    // The opposite mismatch: the uncompressed lead byte 04 on a key of compressed length, 33
    // bytes.
    const std::string strFourLead = "04" + PubKeyHex(keys[0]).substr(2);
    // Count faults name both numbers, as in "got 2 keys, but need at least 3". The leading space
    // in " Invalid public key" is part of the expected text, and the parameter rows show that a
    // count given as a string is not converted.
    ExpectFaults({
        {"createmultisig", "[0, [" + strKey + "]]", {-1, "a multisignature address must require at least one key to redeem"}},
        {"createmultisig", "[3, [" + strKey + "," + strKey + "]]",
         {-1, "not enough keys supplied (got 2 keys, but need at least 3 to redeem)"}},
        {"createmultisig", "[1, " + strSeventeen + "]",
         {-1, "too many keys supplied (got 17 keys, but at most 16 are allowed)"}},
        {"createmultisig", "[1, [" + Quoted(strScriptAddress) + "]]", {-1, strScriptAddress + " does not refer to a key"}},
        {"createmultisig", "[1, [" + Quoted(strUncompressed) + "]]", {-1, " Invalid public key: " + strUncompressed}},
        {"createmultisig", "[1, [" + Quoted(strFourLead) + "]]", {-1, " Invalid public key: " + strFourLead}},
        {"createmultisig", "[1, [\"xyz\"]]", {-1, " Invalid public key: xyz"}},
        {"createmultisig", "[1, [5]]", {-1, "value is type int, expected str"}},
        {"createmultisig", "[\"1\", [" + strKey + "]]", {-1, "value is type str, expected int"}},
        {"createmultisig", "[1, " + strKey + "]", {-1, "value is type str, expected array"}},
    });
    // Without a wallet an address is no key.
    pwalletMain = nullptr;
    // This address was accepted as a key in CreateMultisig. With no wallet to look up its public
    // key it falls through to the public key check and is refused there.
    ExpectFaults({{"createmultisig", "[1, [" + Quoted(Address(0)) + "]]", {-1, " Invalid public key: " + Address(0)}}});
}

TEST_F(WalletRPC, ValidateAddress)
{
    const CKeyID keyId = keys[0].GetPubKey().ComputeKeyId();
    wallet.mapAddressBook[keyId] = "savings";
    // Blanks and line ends around the address are tolerated, and the answer carries the trimmed
    // form.
    JSONValue result = CallRPC("validateaddress", {" " + Address(0) + "\n"});
    // Comparing the written text instead of single members also pins the member order, which
    // callers can see in the output.
    EXPECT_EQ(WriteJSON(result), "{\"isvalid\":true,\"address\":\"" + Address(0) +
                                     "\",\"ismine\":true,\"isscript\":false,\"pubkey\":\"" + PubKeyHex(keys[0]) +
                                     "\",\"iscompressed\":true,\"account\":\"savings\"}");

    // A valid address that is not ours ends after ismine: no script details, and no account
    // because it has no address book entry.
    const std::string strForeign = AddressOf(CScriptID(uint160(5)));
    EXPECT_EQ(WriteJSON(CallRPC("validateaddress", {strForeign})),
              "{\"isvalid\":true,\"address\":\"" + strForeign + "\",\"ismine\":false}");
    EXPECT_EQ(WriteJSON(CallRPC("validateaddress", {"nonsense"})), "{\"isvalid\":false}");
    const std::string strMain = Address(0);
    // The main-network string is well formed but belongs to the other network, so it counts as
    // invalid. The flag goes back before the script address below is encoded.
    fTestNetwork = true;
    EXPECT_EQ(WriteJSON(CallRPC("validateaddress", {strMain})), "{\"isvalid\":false}");
    fTestNetwork = false;

    // A multisignature script of the wallet is described with its keys in order.
    CScript redeem;
    // The keys go in as keys[1], then keys[0], so the expected list shows the script's own order
    // and not the order in which the wallet got them.
    redeem.MakeMultisig(2, {keys[1].GetPubKey().ComputeKeyId(), keyId});
    ASSERT_TRUE(wallet.AddRedeemScript(redeem));
    const CScriptID scriptId(Ripemd160Sha256(redeem.begin(), redeem.end()));
    // An empty label is still an address book entry. That is why the result below has an account
    // member holding "", while the foreign address above has none.
    wallet.mapAddressBook[scriptId] = "";
    result = CallRPC("validateaddress", {AddressOf(scriptId)});
    EXPECT_EQ(WriteJSON(result), "{\"isvalid\":true,\"address\":\"" + AddressOf(scriptId) +
                                     "\",\"ismine\":true,\"isscript\":true,\"script\":\"multisig\",\"addresses\":[\"" +
                                     Address(1) + "\",\"" + Address(0) + "\"],\"sigsrequired\":2,\"account\":\"\"}");

    // Without a wallet nothing is mine.
    pwalletMain = nullptr;
    // The same address gave the full description at the top of the test; now the key details and
    // the label are left out.
    EXPECT_EQ(WriteJSON(CallRPC("validateaddress", {Address(0)})),
              "{\"isvalid\":true,\"address\":\"" + Address(0) + "\",\"ismine\":false}");
}

TEST_F(WalletRPC, AccountsOfAddresses)
{
    const CKeyID id0 = keys[0].GetPubKey().ComputeKeyId();
    const CKeyID id1 = keys[1].GetPubKey().ComputeKeyId();
    wallet.mapAddressBook[id0] = "a";
    wallet.mapAddressBook[id1] = "a";
    wallet.mapAddressBook[CScriptID(uint160(3))] = "";
    // The listing comes in ascending id order, and the keys are random, so the expected order has
    // to be worked out at run time.
    const CKeyID& first = id0 < id1 ? id0 : id1;
    const CKeyID& second = id0 < id1 ? id1 : id0;
    EXPECT_EQ(WriteJSON(CallRPC("getaddressesbyaccount", {"a"})),
              "[\"" + AddressOf(first) + "\",\"" + AddressOf(second) + "\"]");
    // The empty name is an account like any other and matches entries whose label is empty; it
    // does not mean all addresses.
    EXPECT_EQ(WriteJSON(CallRPC("getaddressesbyaccount", {""})), "[\"" + AddressOf(CScriptID(uint160(3))) + "\"]");
    EXPECT_EQ(WriteJSON(CallRPC("getaddressesbyaccount", {"none"})), "[]");
    EXPECT_EQ(CallRPC("getaccount", {Address(0)}), JSONValue("a"));
    // A valid address without an entry gives the empty account, not a fault. An unreadable address
    // is the case that faults, with -5.
    EXPECT_EQ(CallRPC("getaccount", {AddressOf(CKeyID(uint160(77)))}), JSONValue(""));
    ExpectFaults({
        {"getaccount", "[\"nonsense\"]", {-5, "Invalid Tovaline address"}},
        {"getaddressesbyaccount", "[\"*\"]", {-11, "Invalid account name"}},
        {"getaddressesbyaccount", "[5]", {-1, "value is type int, expected str"}},
    });
}

TEST_F(WalletRPC, DumpPrivKey)
{
    // The secret is parsed back and compared by key id, so the test checks that it restores the
    // same key and not just that it looks right.
    const JSONValue secret = CallRPC("dumpprivkey", {Address(0)});
    CSarvexSecret parsed;
    ASSERT_TRUE(parsed.ParseString(secret.getStr()));
    EXPECT_EQ(parsed.GetVersion(), SECRET_KEY);
    EXPECT_EQ(parsed.ToKey().GetPubKey().ComputeKeyId(), keys[0].GetPubKey().ComputeKeyId());

    // Changes one character to a different Base58 character, so the string still has legal letters
    // and length, and it is the checksum that fails.
    std::string strBroken = Address(0);
    strBroken[5] = strBroken[5] == 'a' ? 'b' : 'a';
    CKey stranger;
    stranger.GenerateNew();
    const std::string strStranger = AddressOf(stranger.GetPubKey().ComputeKeyId());
    ExpectFaults({
        {"dumpprivkey", "[" + Quoted(strBroken) + "]", {-5, "Invalid Tovaline address"}},
        {"dumpprivkey", "[" + Quoted(AddressOf(CScriptID(uint160(1)))) + "]", {-3, "Address does not refer to a key"}},
        {"dumpprivkey", "[" + Quoted(strStranger) + "]", {-4, "Private key for address " + strStranger + " is not known"}},
    });
    const std::string strMain = Address(0);
    // A main-network address on the test network gives -3, not the -5 of a damaged one: it
    // decodes, but does not name a key here. Secrets made while the flag is set carry the test
    // version.
    fTestNetwork = true;
    ExpectFaults({{"dumpprivkey", "[" + Quoted(strMain) + "]", {-3, "Address does not refer to a key"}}});
    EXPECT_EQ(CSarvexSecret(keys[0]).GetVersion(), SECRET_KEY_TEST);
    fTestNetwork = false;

    // A locked wallet gives no secret, with the same text callers match.
    EncryptAndLock();
    // Being locked is not told apart from not having the key: same code and text as for the
    // stranger's address above.
    ExpectFaults({{"dumpprivkey", "[" + Quoted(Address(0)) + "]",
                   {-4, "Private key for address " + Address(0) + " is not known"}}});
}

TEST_F(WalletRPC, WalletLockAndRelockWatcher)
{
    // Unencrypted: walletlock is -15, and help leaves it out.
    ExpectFaults({{"walletlock", "[]",
                   {-15, "Error: running with an unencrypted wallet, but walletlock was called."}}});
    EXPECT_EQ(rpc_command_table.HelpText("walletlock"), "help: unknown command: walletlock");
    EXPECT_EQ(rpc_command_table.HelpText("").find("walletlock"), std::string::npos);

    EncryptAndLock();
    EXPECT_EQ(rpc_command_table.HelpText("walletlock").substr(0, 11), "walletlock\n");
    // Time now moves through Advance alone, so deadlines can be checked to the millisecond without
    // sleeping.
    CFrozenMillisClock clock;
    ASSERT_TRUE(wallet.UnlockWith(masterKey));
    {
        // The wallet lock is held while scheduling and released at the end of this block, so the
        // test does not hold it when the clock moves and the watcher has to lock the wallet.
        SCOPED_LOCK(wallet.cs_wallet);
        ScheduleWalletRelock(&wallet, 1);
    }
    // The timeout is in seconds and the deadline in milliseconds. The steps of 999 and 1 then show
    // that the wallet is open just before the deadline and locked exactly on it.
    EXPECT_EQ(nUnlockDeadlineMs, clock.Now() + 1000);
    clock.Advance(999);
    EXPECT_FALSE(wallet.SecretsUnavailable()) << "still before the deadline";
    clock.Advance(1);
    EXPECT_TRUE(wallet.SecretsUnavailable()) << "the watcher locks at the deadline";
    // Zero stands for no pending deadline.
    EXPECT_EQ(nUnlockDeadlineMs, 0);

    // walletlock clears the deadline: a later unlock is not cut short by it.
    ASSERT_TRUE(wallet.UnlockWith(masterKey));
    {
        SCOPED_LOCK(wallet.cs_wallet);
        ScheduleWalletRelock(&wallet, 1);
    }
    EXPECT_EQ(CallRPC("walletlock"), JSONValue());
    EXPECT_TRUE(wallet.SecretsUnavailable());
    EXPECT_EQ(nUnlockDeadlineMs, 0);
    ASSERT_TRUE(wallet.UnlockWith(masterKey));
    // Moves past the cancelled deadline, which lay 1000 ms ahead, so a leftover one would have
    // locked the wallet by now.
    clock.Advance(1400);
    EXPECT_FALSE(wallet.SecretsUnavailable()) << "no stale deadline fired";

    // A huge timeout is cut, and stopping drops the deadline without locking.
    {
        SCOPED_LOCK(wallet.cs_wallet);
        // Turning this many seconds into milliseconds would overflow, so the timeout has to be
        // capped before it is multiplied and added to the current time.
        ScheduleWalletRelock(&wallet, INT64_MAX);
    }
    EXPECT_EQ(nUnlockDeadlineMs, clock.Now() + MAX_UNLOCK_SECONDS * 1000);
    // Real time is needed here because the frozen clock stands still. The deadline is far off, so
    // a watcher that slept until then would hang the stop.
    const auto start = std::chrono::steady_clock::now();
    StopWalletThreads();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "stop wakes the watcher";
    EXPECT_EQ(nUnlockDeadlineMs, 0);
    EXPECT_FALSE(wallet.SecretsUnavailable());
}

// The second row shows that getmoneysupply takes no parameters: one too many brings its help text
// back under code -1.
TEST_F(WalletRPC, BackupAndMoneySupplyFrame)
{
    // A wallet without a file cannot be copied.
    ExpectFaults({
        {"backupwallet", "[\"/tmp\"]", {-4, "Error: Wallet backup failed!"}},
        {"getmoneysupply", "[1]", {-1, "getmoneysupply\nReturns total amount of coins in circulation.\n"}},
    });
}

TEST_F(WalletRPC, OutputLocks)
{
    const std::string t(64, 'a');
    const std::string T(64, 'A');
    // Smaller than the other id in its first digit but larger in all the rest, and passed second
    // below. Listing it first therefore shows that ids are ordered from the leading digit and not
    // by insertion.
    const std::string u = "0" + std::string(63, 'b');
    // The flag reads as "unlock", so false locks the outputs. 4294967295 is the largest 32-bit
    // index and must be accepted; one more is refused further down.
    EXPECT_EQ(CallRPC("lockunspent", Params("[false, [{\"txid\":\"" + T + "\",\"vout\":1},{\"txid\":\"" + u +
                                            "\",\"vout\":4294967295}]]")),
              JSONValue(true));
    // Listed in set order, ids in lower case.
    EXPECT_EQ(WriteJSON(CallRPC("listlockunspent")),
              "[{\"txid\":\"" + u + "\",\"vout\":4294967295},{\"txid\":\"" + t + "\",\"vout\":1}]");
    // With false and no list nothing changes, whereas true without a list, tried below, releases
    // all locks.
    EXPECT_EQ(CallRPC("lockunspent", Params("[false]")), JSONValue(true));
    EXPECT_EQ(CallRPC("listlockunspent").getArray().size(), 2u);
    // The unlock uses the lower-case id although the lock was set with the upper-case one, and the
    // unknown member "other" is ignored.
    EXPECT_EQ(CallRPC("lockunspent", Params("[true, [{\"txid\":\"" + t + "\",\"vout\":1,\"other\":0}]]")),
              JSONValue(true));
    EXPECT_EQ(CallRPC("listlockunspent").getArray().size(), 1u);
    EXPECT_EQ(CallRPC("lockunspent", Params("[true]")), JSONValue(true));
    EXPECT_EQ(WriteJSON(CallRPC("listlockunspent")), "[]");

    // A bad element stops the call; the elements before it stay applied.
    const std::string strGood = "{\"txid\":\"" + t + "\",\"vout\":0}";
    // The first row locks its good element before failing on "x". The others fail at their first
    // element or earlier, so exactly one lock is left for the final check. An explicit null is a
    // type fault, not the same as leaving the list out.
    ExpectFaults({
        {"lockunspent", "[false, [" + strGood + ", \"x\"]]", {-8, "Invalid parameter, expected object"}},
        {"lockunspent", "[false, [{\"txid\":\"abc\",\"vout\":0}]]", {-8, "Invalid parameter, expected hex txid"}},
        {"lockunspent", "[false, [{\"txid\":\"" + t + "\",\"vout\":-1}]]", {-8, "Invalid parameter, vout must be positive"}},
        {"lockunspent", "[false, [{\"txid\":\"" + t + "\",\"vout\":4294967296}]]", {-8, "Invalid parameter, vout out of range"}},
        {"lockunspent", "[false, [{\"txid\":\"" + t + "\",\"vout\":\"1\"}]]", {-3, "Expected type int for vout, got str"}},
        {"lockunspent", "[false, [{\"vout\":1}]]", {-3, "Missing txid"}},
        {"lockunspent", "[false, null]", {-3, "Expected type array, got null"}},
        {"lockunspent", "[1]", {-3, "Expected type bool, got int"}},
        {"listlockunspent", "[1]", {-1, "listlockunspent\nReturns list of temporarily unspendable outputs."}},
    });
    EXPECT_EQ(WriteJSON(CallRPC("listlockunspent")), "[" + strGood + "]");
}

namespace {

const std::string WRONG_PASSPHRASE = "Error: The wallet passphrase entered was incorrect.";

// A file-backed wallet loaded as the node's wallet.
class WalletFileRPC : public WalletFileTest<5>
{
protected:
    bool Locked() const { return pwallet->SecretsUnavailable(); }

    // Encrypted under "secret" through the command, then locked.
    void Encrypt()
    {
        // The command asks the node to shut down once the wallet is encrypted. The flag is checked
        // and then cleared, since the test goes on using the same process and wallet in place of a
        // restart.
        EXPECT_EQ(CallRPC("encryptwallet", {"secret"}),
                  JSONValue("wallet encrypted; Tovaline server stopping, restart to run with encrypted wallet. The "
                            "keypool has been flushed, you need to make a new backup."));
        EXPECT_TRUE(fShutdownRequested);
        fShutdownRequested = false;
        ASSERT_TRUE(pwallet->IsEncrypted() && Locked());
    }
};

std::string HelpListing() { return rpc_command_table.HelpText(""); }

// The added newlines let the first and last lines match too. Requiring a space or a line end after
// the name keeps "walletpassphrase" from being found in "walletpassphrasechange".
bool Lists(const std::string& strCommand)
{
    return ("\n" + HelpListing() + "\n").find("\n" + strCommand + " ") != std::string::npos ||
           ("\n" + HelpListing() + "\n").find("\n" + strCommand + "\n") != std::string::npos;
}

} // namespace

TEST_F(WalletFileRPC, EncryptionCommandsFollowTheEncryptionState)
{
    const std::string strUnencrypted = "Error: running with an unencrypted wallet, but ";
    ExpectFaults({
        {"walletpassphrase", "[\"x\", 1]", {-15, strUnencrypted + "walletpassphrase was called."}},
        {"walletpassphrasechange", "[\"x\", \"y\"]", {-15, strUnencrypted + "walletpassphrasechange was called."}},
        {"encryptwallet", "[\"\"]", {-1, "encryptwallet <passphrase>\nEncrypts the wallet with <passphrase>."}},
        {"encryptwallet", "[\"ab\\u0000c\"]", {-8, "Invalid parameter, passphrase contains a NUL character"}},
    });
    EXPECT_TRUE(Lists("encryptwallet"));
    EXPECT_FALSE(Lists("walletpassphrase") || Lists("walletpassphrasechange") || Lists("walletlock"));
    EXPECT_EQ(rpc_command_table.HelpText("keypoolrefill"), "keypoolrefill\nFills the keypool.");
    // None of the refused calls above may have encrypted the wallet halfway.
    EXPECT_FALSE(pwallet->IsEncrypted());

    Encrypt();
    ExpectFaults({
        {"encryptwallet", "[\"x\"]", {-15, "Error: running with an encrypted wallet, but encryptwallet was called."}},
        {"keypoolrefill", "[]", {-13, LOCKED_TEXT}},
        {"walletpassphrase", "[\"wrong\", 1]", {-14, WRONG_PASSPHRASE}},
        {"walletpassphrase", "[\"\", 1]", {-1, "walletpassphrase <passphrase> <timeout>\n"
                                               "Stores the wallet decryption key in memory for <timeout> seconds."}},
        // The timeout is read before the wallet is unlocked.
        {"walletpassphrase", "[\"secret\", 60.0]", {-1, "value is type real, expected int"}},
    });
    // The last row carried the right passphrase with an unusable timeout, so an unlock before the
    // timeout check would show up here.
    EXPECT_TRUE(Locked());
    EXPECT_FALSE(Lists("encryptwallet"));
    EXPECT_TRUE(Lists("walletpassphrase") && Lists("walletpassphrasechange") && Lists("walletlock"));
    EXPECT_EQ(rpc_command_table.HelpText("keypoolrefill"),
              "keypoolrefill\nFills the keypool.\nrequires wallet passphrase to be set with walletpassphrase first");

    // Unlocking cuts the passphrase at a NUL; the deadline is now + timeout in ms.
    CFrozenMillisClock clock;
    // Here the text after the NUL is dropped and "secret" opens the wallet, while encryptwallet
    // and walletpassphrasechange refuse a NUL in a new passphrase.
    EXPECT_EQ(CallRPC("walletpassphrase", Params("[\"secret\\u0000junk\", 2]")), JSONValue());
    EXPECT_FALSE(Locked());
    EXPECT_EQ(nUnlockDeadlineMs, clock.Now() + 2000);
    // The passphrase is wrong, yet the answer is -17 and not -14: being unlocked already is
    // checked first, and the running deadline is not extended.
    ExpectFaults({{"walletpassphrase", "[\"anything\", 5]", {-17, "Error: Wallet is already unlocked."}}});
    EXPECT_EQ(CallRPC("keypoolrefill"), JSONValue());
    EXPECT_EQ(pwallet->setKeyPool.size(), 6u);
    clock.Advance(2000);
    EXPECT_TRUE(Locked());
    EXPECT_EQ(nUnlockDeadlineMs, 0);

    // Timeout 0 relocks at once.
    EXPECT_EQ(CallRPC("walletpassphrase", {"secret", 0}), JSONValue());
    // Checked without advancing the clock, so the lock must be back in place with no time passing.
    EXPECT_TRUE(Locked());
    EXPECT_EQ(nUnlockDeadlineMs, 0);
}

TEST_F(WalletFileRPC, PassphraseChange)
{
    Encrypt();
    EXPECT_EQ(CallRPC("walletpassphrase", {"secret", 100}), JSONValue());
    // A refused change leaves the wallet locked without a deadline.
    ExpectFaults({{"walletpassphrasechange", "[\"wrong\", \"new\"]", {-14, WRONG_PASSPHRASE}}});
    // The wallet was open for 100 seconds before the attempt. Even a failed change closes it and
    // cancels that deadline, so callers have to unlock again.
    EXPECT_TRUE(Locked());
    EXPECT_EQ(nUnlockDeadlineMs, 0);
    ExpectFaults({
        {"walletpassphrasechange", "[\"secret\", \"n\\u0000ew\"]",
         {-8, "Invalid parameter, passphrase contains a NUL character"}},
        {"walletpassphrasechange", "[\"secret\", \"\"]", {-1, "walletpassphrasechange <oldpassphrase> <newpassphrase>\n"
                                                             "Changes the wallet passphrase from <oldpassphrase> to "
                                                             "<newpassphrase>."}},
    });
    // Works from the locked state, as the old passphrase gives access by itself, and leaves the
    // wallet locked. The old passphrase must then fail and the new one open it.
    EXPECT_EQ(CallRPC("walletpassphrasechange", {"secret", "new"}), JSONValue());
    EXPECT_TRUE(Locked());
    ExpectFaults({{"walletpassphrase", "[\"secret\", 5]", {-14, WRONG_PASSPHRASE}}});
    EXPECT_EQ(CallRPC("walletpassphrase", {"new", 5}), JSONValue());
    EXPECT_FALSE(Locked());
}

TEST_F(WalletFileRPC, ReceivingAddressesAndAccounts)
{
    const std::string strFirst = CallRPC("getnewaddress", {"shop"}).getStr();
    const std::string strSecond = CallRPC("getnewaddress", {"shop"}).getStr();
    EXPECT_NE(strFirst, strSecond);
    EXPECT_EQ(CallRPC("getaccount", {strSecond}), JSONValue("shop"));
    EXPECT_EQ(CallRPC("getaccount", {CallRPC("getnewaddress").getStr()}), JSONValue(""));

    const JSONValue receive = CallRPC("getaccountaddress", {"rent"});
    // Unlike getnewaddress, repeated calls return the same address until it is used or, as below,
    // moved to another account.
    EXPECT_EQ(CallRPC("getaccountaddress", {"rent"}), receive);
    EXPECT_EQ(CallRPC("getaccount", {receive}), JSONValue("rent"));
    // Moving it away gives the account a new one.
    EXPECT_EQ(CallRPC("setaccount", {receive, "shop"}), JSONValue());
    EXPECT_NE(CallRPC("getaccountaddress", {"rent"}), receive);
    // Leaving out the account resets the label to the empty one.
    EXPECT_EQ(CallRPC("setaccount", {receive}), JSONValue());
    EXPECT_EQ(CallRPC("getaccount", {receive}), JSONValue(""));

    ExpectFaults({
        {"getnewaddress", "[\"*\"]", {-11, "Invalid account name"}},
        {"getnewaddress", "[5]", {-1, "value is type int, expected str"}},
        {"getaccountaddress", "[\"*\"]", {-11, "Invalid account name"}},
        {"setaccount", "[\"nonsense\", \"a\"]", {-5, "Invalid Tovaline address"}},
        // The account is checked before any key.
        {"addmultisigaddress", "[1, [\"bad\"], \"*\"]", {-11, "Invalid account name"}},
        {"addmultisigaddress", "[1, [\"bad\"], \"x\"]", {-1, " Invalid public key: bad"}},
    });

    // A 2-of-3 address of the wallet, described with its keys in order.
    const std::string strThird = CallRPC("getnewaddress").getStr();
    // Wallet addresses stand in for public keys here, and the label is stored with the new script
    // address, which is then found under "joint".
    const JSONValue multisig = CallRPC("addmultisigaddress", {2, JSONArray{strFirst, strSecond, strThird}, "joint"});
    const JSONValue info = CallRPC("validateaddress", {multisig});
    EXPECT_EQ(MemberNames(info), (std::vector<std::string>{"isvalid", "address", "ismine", "isscript", "script",
                                                            "addresses", "sigsrequired", "account"}));
    // The order is the one given to addmultisigaddress, with no sorting.
    EXPECT_EQ(info["addresses"], JSONValue(JSONArray{strFirst, strSecond, strThird}));
    EXPECT_EQ(info["sigsrequired"], JSONValue(2));
    EXPECT_EQ(info["account"], JSONValue("joint"));
    EXPECT_EQ(CallRPC("getaddressesbyaccount", {"joint"}), JSONValue(JSONArray{multisig}));
}

// A label the file refuses is an error, not a silent loss at the next start.
TEST_F(WalletFileRPC, RefusedLabelWritesAreReported)
{
    const std::string strAddress = CallRPC("getnewaddress").getStr();
    const std::string strOther = CallRPC("getnewaddress").getStr();
    // A full pool: no refill replaces the batch handle below.
    EXPECT_EQ(CallRPC("keypoolrefill"), JSONValue());
    // With its handle closed, this database object cannot write. Installed as the wallet's batch
    // below, it makes the label write fail while the rest of the wallet keeps working.
    CWalletDB closed(pwallet->strDbFile);
    closed.CloseHandle();
    {
        SCOPED_LOCK(pwallet->cs_wallet);
        pwallet->pdbBatch = &closed;
    }
    ExpectFaults({
        {"setaccount", "[\"" + strAddress + "\", \"shop\"]",
         {-4, "Error: the label could not be written to the wallet file"}},
        {"addmultisigaddress", "[1, [\"" + strAddress + "\", \"" + strOther + "\"], \"joint\"]",
         {-4, "Error: the label could not be written to the wallet file"}},
    });
    {
        SCOPED_LOCK(pwallet->cs_wallet);
        // The batch pointer refers to a local object, so it must be cleared before that object
        // goes away; clearing it also lets the repeated setaccount below reach the real file.
        pwallet->pdbBatch = nullptr;
    }
    EXPECT_EQ(CallRPC("setaccount", {strAddress, "shop"}), JSONValue());
    EXPECT_EQ(CallRPC("getaccount", {strAddress}), JSONValue("shop"));
}

TEST_F(WalletFileRPC, LockedWalletWithAnEmptyPoolHasNoNewAddress)
{
    Encrypt();
    // A locked wallet can still hand out keys made earlier. The loop ends because each call uses
    // up one key and the pool cannot be refilled without the passphrase.
    while (!pwallet->setKeyPool.empty())
        (void)CallRPC("getnewaddress");
    ExpectFaults({
        {"getnewaddress", "[]", {-12, "Error: Keypool ran out, please call keypoolrefill first"}},
        {"getaccountaddress", "[\"a\"]", {-12, "Error: Keypool ran out, please call keypoolrefill first"}},
    });
    // Once unlocked, the wallet can make keys again, so the request that just failed with -12 now
    // gives an address.
    EXPECT_EQ(CallRPC("walletpassphrase", {"secret", 10}), JSONValue());
    EXPECT_FALSE(CallRPC("getnewaddress").getStr().empty());
}
