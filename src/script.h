// Scripts: the small programs that lock transaction outputs (scriptPubKey)
// and unlock them in inputs (scriptSig). A script is held as its bytes, a
// sequence of operations: one opcode byte, followed for the push opcodes by a
// length and that many data bytes. A script may end inside an operation.
//
// Serialized as a byte vector: compact-size length, then the bytes.
#ifndef TOVALINE_SCRIPT_H
#define TOVALINE_SCRIPT_H

#include <vector>

class CScript : public std::vector<unsigned char>
{
public:
    CScript() = default;
    CScript(const_iterator first, const_iterator last) : std::vector<unsigned char>(first, last) {}
    CScript(const unsigned char* first, const unsigned char* last) : std::vector<unsigned char>(first, last) {}
};

#endif
