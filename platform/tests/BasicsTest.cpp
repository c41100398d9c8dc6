#include <gtest/gtest.h>

#include <string>

#include "platform/Crc16.h"
#include "platform/StrPrintf.h"

TEST(Crc16Modbus, CheckValueAndFrame) {
    EXPECT_EQ(Crc16Modbus("123456789", 9), 0x4B37);
    // Read holding register 0 of slave 1: the CRC goes on the wire low byte first (84 0A).
    const unsigned char frame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(Crc16Modbus(frame, sizeof frame), 0x0A84);
    EXPECT_EQ(Crc16Modbus(nullptr, 0), 0xFFFF);
    // Chained over two halves gives the same result as in one go.
    EXPECT_EQ(Crc16Modbus("56789", 5, Crc16Modbus("1234", 4)), 0x4B37);
}

TEST(StrPrintf, ShortAndLongTexts) {
    EXPECT_EQ(strprintf("Write error on '%s',(%d):%s", "KP_IQ", -123, "time-out"),
              "Write error on 'KP_IQ',(-123):time-out");
    const std::string longText(1000, 'x');
    EXPECT_EQ(strprintf("<%s>", longText.c_str()), "<" + longText + ">");
}
