#include "protocol.h"

#include "ui_interface.h"

#include <cstring>

void LoadMessageStart(unsigned char messageStart[MESSAGE_START_SIZE])
{
    static const unsigned char mainStart[MESSAGE_START_SIZE] = {0xf7, 0xcf, 0xf3, 0xf7};
    static const unsigned char testStart[MESSAGE_START_SIZE] = {0xc2, 0xe3, 0xcb, 0xfa};
    std::memcpy(messageStart, fTestNetwork ? testStart : mainStart, MESSAGE_START_SIZE);
}
