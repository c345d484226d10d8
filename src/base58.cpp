/*
 * Converts between bytes and base58 text, and builds on that the check-summed text of addresses
 * and private keys. On the way out, EncodeChecked joins version, payload and check bytes and hands
 * them to EncodeBase58. On the way in, ParseString decodes, verifies the check and only then
 * stores version and payload. Parsing accepts whatever version byte the text carries, so
 * IsWellFormed is a separate step that ties a value to its kind and to the network chosen by
 * fTestNetwork.
 */
#include "base58.h"

#include "bignum.h"
#include "hash.h"
#include "strencodings.h"
#include "ui_interface.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <variant>
#include <cstring>

namespace {

constexpr char BASE58_ALPHABET[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr size_t CHECK_BYTES = 4;
constexpr size_t ID_BYTES = 20;

// Value of a base58 digit, or -1 for any other character.
int DigitValue(char c)
{
    // strchr also matches the terminating zero of the alphabet, which would make the end of a text
    // look like a digit of value 58.
    if (c == '\0')
        return -1;
    const char* p = std::strchr(BASE58_ALPHABET, c);
    return p == nullptr ? -1 : static_cast<int>(p - BASE58_ALPHABET);
}

bool OnlySpaceFollows(const char* psz)
{
    while (IsSpace(*psz))
        ++psz;
    return *psz == '\0';
}

// Shared by both output kinds so that a decoded secret only ever sits in the
// caller's (secure) vector and in the big number, which clears itself.
template <typename ByteVector>
bool DecodeBase58Into(const char* psz, ByteVector& vchRet)
{
    vchRet.clear();
    // strnlen stops one past the limit, so even a huge text costs a short scan: 1024 characters
    // pass, 1025 are refused before the quadratic loop starts.
    if (::strnlen(psz, MAX_BASE58_TEXT_LENGTH + 1) > MAX_BASE58_TEXT_LENGTH)
        return false;
    while (IsSpace(*psz))
        ++psz;
    const char* digits = psz;

    CBigNum bn;
    for (; *psz != '\0'; ++psz) {
        const int value = DigitValue(*psz);
        // White space may only end the text: "2g " decodes, while "2 g" fails because a digit
        // follows the space.
        if (value < 0) {
            if (OnlySpaceFollows(psz))
                break;
            return false;
        }
        // Each digit multiplies the number so far by 58 and adds its value: "21" has digits 1 and
        // 0, so 1 * 58 + 0 gives the single byte 58.
        if (BN_mul_word(bn.get(), 58) != 1)
            throw bignum_error("DecodeBase58 : BN_mul failed");
        if (BN_add_word(bn.get(), static_cast<BN_ULONG>(value)) != 1)
            throw bignum_error("CBigNum::operator+= : BN_add failed");
    }

    // Leading '1' digits have value 0 and vanish in the number, so they are counted apart: "112"
    // becomes the bytes 0, 0, 1. An empty text has neither and decodes successfully to no bytes.
    size_t nLeadingZeros = 0;
    while (digits[nLeadingZeros] == BASE58_ALPHABET[0])
        ++nLeadingZeros;
    // The zero fill supplies the leading zero bytes; BN_bn2bin then writes the big-endian number,
    // without zeros of its own, right behind them.
    vchRet.assign(nLeadingZeros + static_cast<size_t>(BN_num_bytes(bn.get())), 0);
    BN_bn2bin(bn.get(), vchRet.data() + nLeadingZeros);
    return true;
}

// First 4 bytes of the Sha256d of [pbegin, pend).
uint32_t Checksum(const unsigned char* pbegin, const unsigned char* pend)
{
    const uint256 hash = Sha256d(pbegin, pend);
    uint32_t check;
    // The four bytes are copied in memory order here and in both users of the value, so the result
    // does not depend on the machine's byte order.
    std::memcpy(&check, hash.begin(), CHECK_BYTES);
    return check;
}


// The check-summed text of a version and payload, assembled in a Buffer
// (secure memory for a secret's payload, plain memory for an address).
template <typename Buffer>
std::string EncodeChecked(unsigned char nVersion, const unsigned char* pbegin, const unsigned char* pend)
{
    Buffer vch;
    // Reserving the final size keeps the buffer from being reallocated while the payload is in it;
    // a 32-byte secret needs 1 + 32 + 4 = 37 bytes.
    vch.reserve(1 + (pend - pbegin) + CHECK_BYTES);
    vch.push_back(nVersion);
    vch.insert(vch.end(), pbegin, pend);
    // The check covers the version byte too, and must be computed before its own bytes are
    // appended.
    const uint32_t check = Checksum(vch.data(), vch.data() + vch.size());
    const unsigned char* pcheck = reinterpret_cast<const unsigned char*>(&check);
    vch.insert(vch.end(), pcheck, pcheck + CHECK_BYTES);
    return EncodeBase58(vch.data(), vch.data() + vch.size());
}

// The version byte of dest's address on the current network, and its id.
const uint160* AddressParts(const TxDestination& dest, unsigned char& nVersion)
{
    // The returned pointer refers into dest and is valid only as long as dest is. With no id in
    // dest, the result is null and nVersion stays untouched.
    if (const CKeyID* keyID = std::get_if<CKeyID>(&dest)) {
        nVersion = fTestNetwork ? PUBKEY_ADDRESS_TEST : PUBKEY_ADDRESS;
        return keyID;
    }
    if (const CScriptID* scriptID = std::get_if<CScriptID>(&dest)) {
        nVersion = fTestNetwork ? SCRIPT_ADDRESS_TEST : SCRIPT_ADDRESS;
        return scriptID;
    }
    return nullptr;
}

} // namespace

std::string EncodeBase58(const unsigned char* pbegin, const unsigned char* pend)
{
    size_t nZeros = 0;
    while (pbegin + nZeros < pend && pbegin[nZeros] == 0)
        ++nZeros;
    // Base-58 digits, least significant first, worked out byte by byte: a
    // big number's division per digit costs ten times as much, and listings
    // encode an address per row.
    std::vector<unsigned char> vDigits;
    // A byte needs about 1.37 base58 digits, so 138 / 100 plus one is an upper bound: 25 bytes
    // reserve 35. The vector therefore never reallocates, and the cleanse at the end reaches the
    // only buffer that held digits.
    vDigits.reserve(static_cast<size_t>(pend - pbegin) * 138 / 100 + 1);
    for (const unsigned char* p = pbegin + nZeros; p < pend; ++p) {
        // Multiplies the number held in vDigits by 256 and adds the next byte. For the bytes 1, 0
        // the first pass stores digit 1; the second computes 256, stores 256 % 58 = 24 and pushes
        // the carry 4, giving "5R".
        unsigned int carry = *p;
        for (unsigned char& digit : vDigits) {
            carry += static_cast<unsigned int>(digit) << 8;
            digit = static_cast<unsigned char>(carry % 58);
            carry /= 58;
        }
        for (; carry != 0; carry /= 58)
            vDigits.push_back(static_cast<unsigned char>(carry % 58));
    }
    std::string str(nZeros, BASE58_ALPHABET[0]);
    str.reserve(nZeros + vDigits.size());
    for (auto it = vDigits.rbegin(); it != vDigits.rend(); ++it)
        str += BASE58_ALPHABET[*it];
    // The digits are the input again, which can be a secret key.
    OPENSSL_cleanse(vDigits.data(), vDigits.size());
    return str;
}

std::string EncodeBase58(const std::vector<unsigned char>& vch)
{
    return EncodeBase58(vch.data(), vch.data() + vch.size());
}

bool DecodeBase58(const char* psz, std::vector<unsigned char>& vchRet)
{
    return DecodeBase58Into(psz, vchRet);
}

bool DecodeBase58(const char* psz, KeyMaterial& vchRet)
{
    return DecodeBase58Into(psz, vchRet);
}

bool DecodeBase58(const std::string& str, std::vector<unsigned char>& vchRet)
{
    return DecodeBase58(str.c_str(), vchRet);
}

bool CBase58Payload::ParseString(const char* psz)
{
    KeyMaterial vchTemp;
    // The shortest text accepted holds five bytes, a version and its check, and yields an empty
    // payload.
    if (!DecodeBase58(psz, vchTemp) || vchTemp.size() < CHECK_BYTES + 1) {
        // Four bytes would be only the check of an empty string: no version.
        Clear();
        return false;
    }
    const unsigned char* pbegin = vchTemp.data();
    // In the 25 bytes of an address, byte 0 is the version, bytes 1 to 20 are the id and bytes 21
    // to 24 the check.
    const unsigned char* pcheck = pbegin + vchTemp.size() - CHECK_BYTES;
    uint32_t check;
    std::memcpy(&check, pcheck, CHECK_BYTES);
    if (Checksum(pbegin, pcheck) != check) {
        Clear();
        return false;
    }
    SetData(pbegin[0], pbegin + 1, pcheck);
    return true;
}

std::string CBase58Payload::Encode() const
{
    return EncodeChecked<KeyMaterial>(nVersion, vchData.data(), vchData.data() + vchData.size());
}

int CBase58Payload::Compare(const CBase58Payload& b) const
{
    const auto order = std::lexicographical_compare_three_way(vchData.begin(), vchData.end(), b.vchData.begin(),
                                                              b.vchData.end());
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

void CBase58Payload::SetData(unsigned char nVersionIn, const unsigned char* pbegin, const unsigned char* pend)
{
    nVersion = nVersionIn;
    vchData.assign(pbegin, pend);
}

void CBase58Payload::Clear()
{
    nVersion = 0;
    vchData.clear();
}

void CSarvexAddress::SetDestination(const TxDestination& dest)
{
    unsigned char nVersionOf = 0;
    if (const uint160* pid = AddressParts(dest, nVersionOf))
        SetData(nVersionOf, pid->begin(), pid->end());
    else
        Clear();
}

std::string AddressText(const TxDestination& dest)
{
    unsigned char nVersionOf = 0;
    const uint160* pid = AddressParts(dest, nVersionOf);
    // No destination still gives text, that of version 0 with an empty payload, matching what an
    // empty CSarvexAddress encodes to.
    if (pid == nullptr)
        return EncodeChecked<std::vector<unsigned char>>(0, nullptr, nullptr);
    return EncodeChecked<std::vector<unsigned char>>(nVersionOf, pid->begin(), pid->end());
}

bool CSarvexAddress::IsWellFormed() const
{
    if (vchData.size() != ID_BYTES)
        return false;
    if (fTestNetwork)
        return nVersion == PUBKEY_ADDRESS_TEST || nVersion == SCRIPT_ADDRESS_TEST;
    return nVersion == PUBKEY_ADDRESS || nVersion == SCRIPT_ADDRESS;
}

TxDestination CSarvexAddress::GetDestination() const
{
    if (!IsWellFormed())
        return CNoDestination();
    uint160 id;
    std::copy(vchData.begin(), vchData.end(), id.begin());
    // Both networks' script versions can be tested together because IsWellFormed has already
    // turned away the other network's.
    if (nVersion == SCRIPT_ADDRESS || nVersion == SCRIPT_ADDRESS_TEST)
        return CScriptID(id);
    return CKeyID(id);
}

void CSarvexSecret::SetKey(const CKey& key)
{
    ALWAYS_ASSERT(key.IsValid());
    SetData(fTestNetwork ? SECRET_KEY_TEST : SECRET_KEY, key.begin(), key.end());
}

bool CSarvexSecret::IsWellFormed() const
{
    return nVersion == (fTestNetwork ? SECRET_KEY_TEST : SECRET_KEY) && vchData.size() == SECRET_SIZE;
}

CKey CSarvexSecret::ToKey() const
{
    CKey key;
    // SetSecret gets a bare pointer without a length, so the size check in IsWellFormed must come
    // first.
    if (IsWellFormed())
        key.SetSecret(vchData.data());
    return key;
}
