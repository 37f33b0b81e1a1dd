#pragma once
// The bytes on the line to the device: the ready exchange, the five command
// packets and the 33-byte reply. Every multi-byte field is little-endian and
// the records are packed; the coding below is explicit so that neither the
// compiler's layout nor the host's byte order matter.

#include <array>
#include <cstdint>
#include <cstddef>

namespace wire {

constexpr std::uint8_t ReadyRequest = 0x0F;
constexpr std::uint8_t ReadyAnswer = 0xF0;

constexpr std::uint8_t IdVoltage = 0x10;  // "БФН"
constexpr std::uint8_t IdPulse = 0x20;    // "БФИ"
constexpr std::uint8_t IdCurrent = 0x30;  // "БФТ"
constexpr std::uint8_t IdTuning = 0x40;   // "БАВ"
constexpr std::uint8_t IdDigital = 0x50;  // "БДС"

constexpr std::size_t ReplySize = 33;

// Length of the packet that starts with the given first byte, 0 if the byte
// starts no packet.
std::size_t packetLength(std::uint8_t firstByte);

} // namespace wire

struct TPacked {                 // 8 bytes, voltage generators
    std::uint8_t ID = wire::IdVoltage;
    std::uint8_t Control = 0;
    std::int16_t UMant1 = 0;
    std::int8_t UExp1 = 0;
    std::int16_t UMant2 = 0;
    std::int8_t UExp2 = 0;

    static constexpr std::size_t Size = 8;
    std::array<std::uint8_t, Size> bytes() const;
    static TPacked fromBytes(const std::uint8_t *p);
};

struct TPackedTok {              // 4 bytes, current generator
    std::uint8_t ID = wire::IdCurrent;
    std::int16_t IMant = 0;
    std::int8_t IExp = 0;

    static constexpr std::size_t Size = 4;
    std::array<std::uint8_t, Size> bytes() const;
    static TPackedTok fromBytes(const std::uint8_t *p);
};

struct TPackedFreq {             // 7 bytes, pulse generator
    std::uint8_t ID = wire::IdPulse;
    std::uint8_t ByteTuning = 0;
    std::uint8_t Ampl = 0;
    std::uint32_t Freq = 0;

    static constexpr std::size_t Size = 7;
    std::array<std::uint8_t, Size> bytes() const;
    static TPackedFreq fromBytes(const std::uint8_t *p);
};

struct TPackedDigit {            // 4 bytes, relays and discrete inputs
    std::uint8_t ID = wire::IdDigital;
    std::uint8_t Config = 0;
    std::uint16_t Ctrl = 0;

    static constexpr std::size_t Size = 4;
    std::array<std::uint8_t, Size> bytes() const;
    static TPackedDigit fromBytes(const std::uint8_t *p);
};

struct TPackedTuning {           // 3 bytes, analog input block
    std::uint8_t Byte0 = wire::IdTuning;
    std::uint8_t Byte1 = 0;
    std::uint8_t Byte2 = 0;

    static constexpr std::size_t Size = 3;
    std::array<std::uint8_t, Size> bytes() const;
    static TPackedTuning fromBytes(const std::uint8_t *p);
};

struct TRcvPak {                 // 33 bytes, reply of the analog input block
    // Raw codes by channel number: Data[1] .. Data[16]; Data[0] is unused.
    std::array<std::int16_t, 17> Data{};
    std::uint8_t Rele = 0;

    static constexpr std::size_t Size = wire::ReplySize;
    std::array<std::uint8_t, Size> bytes() const;
    static TRcvPak fromBytes(const std::uint8_t *p);
};
