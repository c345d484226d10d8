/*
 * Builds scripts from destinations, key ids and stack values, decodes them operation by operation,
 * and sorts output scripts into the known templates. ReadOpInto is the one decoder: erasing,
 * counting, text output and template matching step through a script with it, by way of ReadOp.
 * MatchTemplate turns an output into a type and a list of solutions, and the standardness and
 * destination functions rely on the layout of that list, which for a multisig is m, the key ids,
 * n. PayTo and MakeMultisig write the forms that the matching side recognises, so a change to one
 * side has to be made on the other.
 */
#include "script.h"

#include "strencodings.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// Also serves as the opcode byte of the push: 20 is below OP_PUSHDATA1, so the byte 0x14 alone
// means "push 20 bytes".
constexpr size_t KEY_ID_SIZE = 20;
// OP_HASH160, the length byte, 20 id bytes and OP_EQUAL: 1 + 1 + 20 + 1 = 23.
constexpr size_t SCRIPT_HASH_OUTPUT_SIZE = 23;
constexpr unsigned int MULTISIG_DEFAULT_SIGOPS = 20;

// An output shape as a list of opcodes, in which a pseudo-opcode stands for a class of operations
// and any other opcode for itself.
struct OutputTemplate {
    TxOutType type;
    std::vector<opcodetype> ops;
};

// The templates in matching order; built once, read-only afterwards.
const std::vector<OutputTemplate>& TemplateList()
{
    // The script-hash form has no row because MatchTemplate tests its exact bytes before it walks
    // this list.
    static const std::vector<OutputTemplate> templateList = {
        {OUT_KEYHASH, {OP_PUBKEYHASH, OP_CHECKSIG}},
        {OUT_MULTISIG, {OP_SMALLNUMBER, OP_KEYHASHES, OP_SMALLNUMBER, OP_CHECKMULTISIG}},
    };
    return templateList;
}

// Copies as many bytes as a uint160 holds without looking at the length of vch, so vch must have
// at least 20. The solutions passed in meet this: they were matched by size or cut from a
// script-hash output.
uint160 Uint160FromBytes(const valtype& vch)
{
    uint160 n;
    std::memcpy(n.begin(), vch.data(), n.size());
    return n;
}

// OP_0 needs its own test because the direct pushes, the OP_PUSHDATA opcodes, OP_1NEGATE and
// OP_RESERVED lie between it and OP_1.
bool IsSmallNumber(opcodetype opcode)
{
    return opcode == OP_0 || (opcode >= OP_1 && opcode <= OP_16);
}

// Low byte first: n = 300 with nBytes = 2 appends 0x2c 0x01. nBytes must not exceed 4, the width
// of n.
void AppendLittleEndian(CScript& script, uint32_t n, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        script.push_back(static_cast<unsigned char>(n >> (8 * i)));
}

void AppendKeyIdPush(CScript& script, const uint160& id)
{
    script.push_back(static_cast<unsigned char>(KEY_ID_SIZE));
    script.insert(script.end(), id.begin(), id.end());
}

// Matches script operation (opcode, data) against one template opcode that
// is not OP_KEYHASHES, collecting the solution it yields.
bool MatchTemplateOp(opcodetype templateOp, opcodetype opcode, const valtype& data, std::vector<valtype>& solutions)
{
    // Only the size of the data is tested, not the opcode, so 20 bytes pushed through OP_PUSHDATA1
    // match as well as the direct push.
    if (templateOp == OP_PUBKEYHASH) {
        if (data.size() != KEY_ID_SIZE)
            return false;
        solutions.push_back(data);
        return true;
    }
    if (templateOp == OP_SMALLNUMBER) {
        if (!IsSmallNumber(opcode))
            return false;
        // Stored as one byte holding the number, not the opcode: OP_3 gives {3} and OP_0 gives
        // {0}. Readers of m and n can therefore take element [0] directly.
        solutions.push_back(valtype(1, static_cast<unsigned char>(CScript::DecodeOP_N(opcode))));
        return true;
    }
    return opcode == templateOp;
}

// For a 2-of-3 the solutions are {2}, three key ids and {3}: 5 - 2 == 3 holds. The size test comes
// first so that both ends exist and the unsigned subtraction cannot wrap.
bool MultisigCountsValid(const std::vector<valtype>& solutions)
{
    if (solutions.size() < 2)
        return false;
    const unsigned int m = solutions.front()[0];
    const unsigned int n = solutions.back()[0];
    return m >= 1 && n >= 1 && m <= n && solutions.size() - 2 == n;
}

// Walks the script and the template side by side.
bool MatchOneTemplate(const CScript& script, const OutputTemplate& tmpl, std::vector<valtype>& solutions)
{
    // An earlier template may have failed halfway and left its partial solutions behind.
    solutions.clear();
    CScript::const_iterator pc = script.begin();
    auto pt = tmpl.ops.begin();
    opcodetype opcode;
    valtype data;
    while (true) {
        // Script and template must run out together. This is tested before the read, since ReadOp
        // also returns false at the end of the script.
        if (pc == script.end() && pt == tmpl.ops.end())
            return true;
        if (!script.ReadOp(pc, opcode, data) || pt == tmpl.ops.end())
            return false;
        opcodetype templateOp = *pt++;
        // Takes the whole run of 20-byte pushes, which may be empty. The operation that ends the
        // run is already read, so it is matched against the next template opcode: in OP_1 <id>
        // <id> OP_2 OP_CHECKMULTISIG the loop stops holding OP_2. If a read fails instead, opcode
        // is OP_INVALIDOPCODE and the match below fails.
        if (templateOp == OP_KEYHASHES) {
            while (data.size() == KEY_ID_SIZE) {
                solutions.push_back(data);
                if (!script.ReadOp(pc, opcode, data))
                    break;
            }
            if (pt == tmpl.ops.end())
                return false;
            templateOp = *pt++;
        }
        if (!MatchTemplateOp(templateOp, opcode, data, solutions))
            return false;
    }
}

} // namespace

const char* OpcodeName(int opcode)
{
    static const char* const smallNumbers[] = {"1", "2", "3", "4", "5", "6", "7", "8",
                                               "9", "10", "11", "12", "13", "14", "15", "16"};
    if (opcode >= OP_1 && opcode <= OP_16)
        return smallNumbers[opcode - OP_1];
    if (opcode >= OP_NOP1 && opcode <= OP_NOP10) {
        static const char* const nops[] = {"OP_NOP1", "OP_NOP2", "OP_NOP3", "OP_NOP4", "OP_NOP5",
                                           "OP_NOP6", "OP_NOP7", "OP_NOP8", "OP_NOP9", "OP_NOP10"};
        return nops[opcode - OP_NOP1];
    }
    // Names of OP_NOP (0x61) .. OP_CHECKMULTISIGVERIFY (0xaf), in order.
    static const char* const named[] = {
        "OP_NOP", "OP_VER", "OP_IF", "OP_NOTIF", "OP_VERIF", "OP_VERNOTIF", "OP_ELSE", "OP_ENDIF",
        "OP_VERIFY", "OP_RETURN", "OP_TOALTSTACK", "OP_FROMALTSTACK", "OP_2DROP", "OP_2DUP", "OP_3DUP",
        "OP_2OVER", "OP_2ROT", "OP_2SWAP", "OP_IFDUP", "OP_DEPTH", "OP_DROP", "OP_DUP", "OP_NIP",
        "OP_OVER", "OP_PICK", "OP_ROLL", "OP_ROT", "OP_SWAP", "OP_TUCK", "OP_CAT", "OP_SUBSTR",
        "OP_LEFT", "OP_RIGHT", "OP_SIZE", "OP_INVERT", "OP_AND", "OP_OR", "OP_XOR", "OP_EQUAL",
        "OP_EQUALVERIFY", "OP_RESERVED1", "OP_RESERVED2", "OP_1ADD", "OP_1SUB", "OP_2MUL", "OP_2DIV",
        "OP_NEGATE", "OP_ABS", "OP_NOT", "OP_0NOTEQUAL", "OP_ADD", "OP_SUB", "OP_MUL", "OP_DIV",
        "OP_MOD", "OP_LSHIFT", "OP_RSHIFT", "OP_BOOLAND", "OP_BOOLOR", "OP_NUMEQUAL",
        "OP_NUMEQUALVERIFY", "OP_NUMNOTEQUAL", "OP_LESSTHAN", "OP_GREATERTHAN", "OP_LESSTHANOREQUAL",
        "OP_GREATERTHANOREQUAL", "OP_MIN", "OP_MAX", "OP_WITHIN", "OP_RIPEMD160", "OP_SHA1",
        "OP_SHA256", "OP_HASH160", "OP_HASH256", "OP_CODESEPARATOR", "OP_CHECKSIG",
        "OP_CHECKSIGVERIFY", "OP_CHECKMULTISIG", "OP_CHECKMULTISIGVERIFY"};
    // 0xaf - 0x61 + 1 = 79 names. This catches a missing or surplus entry, but not two entries in
    // the wrong order.
    static_assert(std::size(named) == OP_CHECKMULTISIGVERIFY - OP_NOP + 1);
    if (opcode >= OP_NOP && opcode <= OP_CHECKMULTISIGVERIFY)
        return named[opcode - OP_NOP];
    switch (opcode) {
    case OP_0: return "0";
    case OP_PUSHDATA1: return "OP_PUSHDATA1";
    case OP_PUSHDATA2: return "OP_PUSHDATA2";
    case OP_PUSHDATA4: return "OP_PUSHDATA4";
    case OP_1NEGATE: return "-1";
    case OP_RESERVED: return "OP_RESERVED";
    case OP_PUBKEYHASH: return "OP_PUBKEYHASH";
    case OP_INVALIDOPCODE: return "OP_INVALIDOPCODE";
    default: return "OP_UNKNOWN";
    }
}

const char* TxOutTypeName(int type)
{
    switch (type) {
    case OUT_NONSTANDARD: return "nonstandard";
    case OUT_KEYHASH: return "pubkeyhash";
    case OUT_SCRIPTHASH: return "scripthash";
    case OUT_MULTISIG: return "multisig";
    default: return nullptr;
    }
}

CBigNum CastToBigNum(const valtype& vch)
{
    // The length alone decides, so a small number padded to five bytes is refused too. Four bytes
    // with a sign bit bound the magnitude to 2^31 - 1.
    if (vch.size() > 4)
        throw std::runtime_error("CastToBigNum() : overflow");
    return CBigNum(vch);
}

CScript& CScript::operator<<(const valtype& data)
{
    const size_t n = data.size();
    // 75 is the largest direct length, because a length byte of 76 would read as OP_PUSHDATA1. So
    // 75 bytes get the prefix 0x4b, 76 bytes 0x4c 0x4c, and 256 bytes 0x4d 0x00 0x01.
    if (n < OP_PUSHDATA1) {
        push_back(static_cast<unsigned char>(n));
    } else if (n <= 0xff) {
        push_back(OP_PUSHDATA1);
        AppendLittleEndian(*this, static_cast<uint32_t>(n), 1);
    } else if (n <= 0xffff) {
        push_back(OP_PUSHDATA2);
        AppendLittleEndian(*this, static_cast<uint32_t>(n), 2);
    } else {
        push_back(OP_PUSHDATA4);
        AppendLittleEndian(*this, static_cast<uint32_t>(n), 4);
    }
    insert(end(), data.begin(), data.end());
    return *this;
}

CScript& CScript::operator<<(opcodetype opcode)
{
    // Checked before the cast to a byte, which would silently drop the higher bits and append a
    // different opcode.
    if (opcode < 0 || opcode > 0xff)
        throw std::runtime_error("CScript::operator<<() : invalid opcode");
    push_back(static_cast<unsigned char>(opcode));
    return *this;
}

bool CScript::ReadOp(const_iterator& pc, opcodetype& opcode, valtype& data) const
{
    return ReadOpInto(pc, opcode, &data);
}

bool CScript::ReadOp(const_iterator& pc, opcodetype& opcode) const
{
    return ReadOpInto(pc, opcode, nullptr);
}

bool CScript::ReadOpInto(const_iterator& pc, opcodetype& opcode, valtype* data) const
{
    // The outputs start in their failure state, so each early return below leaves OP_INVALIDOPCODE
    // and empty data.
    opcode = OP_INVALIDOPCODE;
    if (data)
        data->clear();
    if (pc >= end())
        return false;
    const unsigned int op = *pc++;
    if (op <= OP_PUSHDATA4) {
        // Length and data are read through a copy, and pc moves only once the whole push is known
        // to fit. After a truncated push pc stands just past the opcode byte, so a walk that went
        // on would take the push's own bytes for opcodes.
        const_iterator p = pc;
        size_t nSize = op;
        if (op >= OP_PUSHDATA1) {
            const size_t nLengthBytes = op == OP_PUSHDATA1 ? 1 : op == OP_PUSHDATA2 ? 2 : 4;
            if (static_cast<size_t>(end() - p) < nLengthBytes)
                return false;
            nSize = 0;
            for (size_t i = 0; i < nLengthBytes; ++i)
                nSize |= static_cast<size_t>(*p++) << (8 * i);
        }
        // Compares the bytes left with the size instead of forming p + nSize, which could point
        // beyond the end: the length field can claim up to 0xffffffff bytes.
        if (static_cast<size_t>(end() - p) < nSize)
            return false;
        if (data)
            data->assign(p, p + static_cast<difference_type>(nSize));
        pc = p + static_cast<difference_type>(nSize);
    }
    opcode = static_cast<opcodetype>(op);
    return true;
}

opcodetype CScript::EncodeOP_N(int n)
{
    // Zero needs its own case, since OP_1 + 0 - 1 is 0x50, OP_RESERVED.
    return n == 0 ? OP_0 : static_cast<opcodetype>(OP_1 + n - 1);
}

int CScript::DecodeOP_N(opcodetype opcode)
{
    return opcode == OP_0 ? 0 : opcode - OP_1 + 1;
}

int CScript::EraseAll(const CScript& pattern)
{
    // An empty pattern would match at every position without shortening the script, and the inner
    // loop would not end.
    if (pattern.empty())
        return 0;
    int nFound = 0;
    const_iterator pc = begin();
    opcodetype opcode;
    // Tests the current boundary before reading past it, so a match at the very start is found.
    // Pattern 0xab in the script 0x01 0xab 0xab removes only the last byte, as the first 0xab is
    // push data. A failed read ends the search.
    do {
        while (static_cast<size_t>(end() - pc) >= pattern.size() && std::equal(pattern.begin(), pattern.end(), pc)) {
            // erase invalidates pc, so the position is kept as an offset and the iterator rebuilt
            // from it.
            const difference_type offset = pc - cbegin();
            erase(pc, pc + static_cast<difference_type>(pattern.size()));
            pc = cbegin() + offset;
            ++nFound;
        }
    } while (ReadOp(pc, opcode));
    return nFound;
}

bool CScript::IsScriptHashOutput() const
{
    // The size test comes first and keeps the indexing in range. Unlike the key-hash template this
    // is a test of exact bytes: the same id pushed through OP_PUSHDATA1 makes 24 bytes and does
    // not qualify.
    return size() == SCRIPT_HASH_OUTPUT_SIZE && (*this)[0] == OP_HASH160 && (*this)[1] == KEY_ID_SIZE &&
           (*this)[22] == OP_EQUAL;
}

bool CScript::IsPushOnly() const
{
    const_iterator pc = begin();
    opcodetype opcode;
    while (pc < end()) {
        if (!ReadOp(pc, opcode) || opcode > OP_16)
            return false;
    }
    return true;
}

unsigned int CScript::CountSigOps(bool fAccurate) const
{
    unsigned int n = 0;
    const_iterator pc = begin();
    // A value outside OP_1..OP_16, so a multisig check that opens the script counts 20.
    opcodetype lastOpcode = OP_INVALIDOPCODE;
    opcodetype opcode;
    while (ReadOp(pc, opcode)) {
        if (opcode == OP_CHECKSIG || opcode == OP_CHECKSIGVERIFY) {
            ++n;
        } else if (opcode == OP_CHECKMULTISIG || opcode == OP_CHECKMULTISIGVERIFY) {
            // The key count is taken from the opcode directly before the check: OP_2 <id> <id>
            // <id> OP_3 OP_CHECKMULTISIG counts 3 when accurate and 20 otherwise. After OP_0 or a
            // data push it is 20 in both modes.
            if (fAccurate && lastOpcode >= OP_1 && lastOpcode <= OP_16)
                n += static_cast<unsigned int>(DecodeOP_N(lastOpcode));
            else
                n += MULTISIG_DEFAULT_SIGOPS;
        }
        lastOpcode = opcode;
    }
    return n;
}

unsigned int CScript::CountP2SHSigOps(const CScript& scriptSig) const
{
    if (!IsScriptHashOutput())
        return CountSigOps(true);
    const_iterator pc = scriptSig.begin();
    opcodetype opcode;
    valtype data;
    // Each read replaces data, so after the loop it holds what the last operation pushed. An empty
    // scriptSig, or one ending in OP_0 or OP_1..OP_16, leaves it empty and the count is 0.
    while (pc < scriptSig.end()) {
        if (!scriptSig.ReadOp(pc, opcode, data) || opcode > OP_16)
            return 0;
    }
    const CScript redeemScript(data.data(), data.data() + data.size());
    return redeemScript.CountSigOps(true);
}

void CScript::PayTo(const TxDestination& dest)
{
    // With no destination neither branch below runs and the script stays empty.
    clear();
    if (const CKeyID* keyId = std::get_if<CKeyID>(&dest)) {
        AppendKeyIdPush(*this, *keyId);
        push_back(OP_CHECKSIG);
    } else if (const CScriptID* scriptId = std::get_if<CScriptID>(&dest)) {
        push_back(OP_HASH160);
        AppendKeyIdPush(*this, *scriptId);
        push_back(OP_EQUAL);
    }
}

void CScript::MakeMultisig(int m, const std::vector<CKeyID>& keyIds)
{
    // Neither m nor the key count is checked here. A script with m above n can be built, but
    // MatchTemplate then rejects its counts.
    clear();
    *this << EncodeOP_N(m);
    for (const CKeyID& keyId : keyIds)
        AppendKeyIdPush(*this, keyId);
    *this << EncodeOP_N(static_cast<int>(keyIds.size())) << OP_CHECKMULTISIG;
}

std::string CScript::ToAsmString() const
{
    std::string text;
    const_iterator pc = begin();
    opcodetype opcode;
    valtype data;
    while (pc < end()) {
        if (!text.empty())
            text += ' ';
        if (!ReadOp(pc, opcode, data)) {
            text += "[error]";
            break;
        }
        // OP_0 takes this branch too, as a push of empty data. The text cannot be turned back into
        // the script: a push of the byte 0x01 and the opcode OP_1 both print "1".
        if (opcode <= OP_PUSHDATA4) {
            if (data.size() <= 4)
                text += FormatString("%d", static_cast<int>(CBigNum(data).GetInt64()));
            else
                text += BytesToHex(data);
        } else {
            text += OpcodeName(opcode);
        }
    }
    return text;
}

bool MatchTemplate(const CScript& scriptPubKey, TxOutType& type, std::vector<valtype>& solutions)
{
    if (scriptPubKey.IsScriptHashOutput()) {
        type = OUT_SCRIPTHASH;
        // Bytes 2 to 21 are the script id, after OP_HASH160 and the length byte.
        solutions.assign(1, valtype(scriptPubKey.begin() + 2, scriptPubKey.begin() + 22));
        return true;
    }
    for (const OutputTemplate& tmpl : TemplateList()) {
        if (!MatchOneTemplate(scriptPubKey, tmpl, solutions))
            continue;
        type = tmpl.type;
        // The first template whose shape fits decides. When the multisig counts are wrong, the
        // result is false but type and solutions stay filled, so callers must go by the return
        // value.
        return type != OUT_MULTISIG || MultisigCountsValid(solutions);
    }
    solutions.clear();
    type = OUT_NONSTANDARD;
    return false;
}

bool IsStandardOutputScript(const CScript& scriptPubKey)
{
    TxOutType type;
    std::vector<valtype> solutions;
    if (!MatchTemplate(scriptPubKey, type, solutions))
        return false;
    // The match has already ensured 1 <= m <= n, so the limit of three keys is what this function
    // adds: a 2-of-4 matches its template but is not standard.
    if (type != OUT_MULTISIG)
        return true;
    const unsigned int m = solutions.front()[0];
    const unsigned int n = solutions.back()[0];
    return m >= 1 && n <= 3 && m <= n;
}

int SigArgsExpected(TxOutType type, const std::vector<valtype>& solutions)
{
    switch (type) {
    case OUT_KEYHASH:
    case OUT_SCRIPTHASH:
        return 1;
    case OUT_MULTISIG:
        // type and solutions arrive as separate arguments and need not come from the same match,
        // hence the guard before reading m. For a 2-of-3 the result is 2 + 1 = 3.
        if (solutions.empty() || solutions.front().empty())
            return -1;
        return solutions.front()[0] + 1;
    default:
        return -1;
    }
}

bool GetScriptDestination(const CScript& scriptPubKey, TxDestination& dest)
{
    TxOutType type;
    std::vector<valtype> solutions;
    if (!MatchTemplate(scriptPubKey, type, solutions))
        return false;
    if (type == OUT_KEYHASH) {
        dest = CKeyID(Uint160FromBytes(solutions[0]));
        return true;
    }
    if (type == OUT_SCRIPTHASH) {
        dest = CScriptID(Uint160FromBytes(solutions[0]));
        return true;
    }
    // A multisig lands here although it matched, because it has no single destination;
    // GetScriptDestinations lists its key ids.
    return false;
}

bool GetScriptDestinations(const CScript& scriptPubKey, TxOutType& type, std::vector<TxDestination>& dests,
                           int& nRequired)
{
    dests.clear();
    std::vector<valtype> solutions;
    if (!MatchTemplate(scriptPubKey, type, solutions))
        return false;
    if (type == OUT_MULTISIG) {
        nRequired = solutions.front()[0];
        // Skips m at the front and n at the back: with the five solutions of a 2-of-3, i runs from
        // 1 to 3. Repeated key ids are kept.
        for (size_t i = 1; i + 1 < solutions.size(); ++i)
            dests.emplace_back(CKeyID(Uint160FromBytes(solutions[i])));
        return true;
    }
    nRequired = 1;
    TxDestination dest;
    if (!GetScriptDestination(scriptPubKey, dest))
        return false;
    dests.push_back(std::move(dest));
    return true;
}

CScript ScriptFromStack(const std::vector<valtype>& stack)
{
    CScript script;
    // Each item becomes a data push, even where a small-number opcode would be shorter: {0x01} is
    // written as 0x01 0x01, not OP_1, and an empty item as OP_0.
    for (const valtype& item : stack)
        script << item;
    return script;
}
