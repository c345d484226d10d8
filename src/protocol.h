// Constants of the peer-to-peer wire protocol shared with the storage code.
#ifndef TOVALINE_PROTOCOL_H
#define TOVALINE_PROTOCOL_H

#include <cstddef>

constexpr size_t MESSAGE_START_SIZE = 4;

// The four bytes that open every wire message and every block and undo
// record: f7 cf f3 f7 on the main network, c2 e3 cb fa on the test network.
void LoadMessageStart(unsigned char messageStart[MESSAGE_START_SIZE]);

#endif
