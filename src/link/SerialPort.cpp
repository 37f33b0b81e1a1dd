#include "link/SerialPort.h"

TCommConfig CommConfig;
bool CommInit = false;
QSerialPort *CommHandle = nullptr;

void SetLineParameters(TCommConfig &config)
{
    config = TCommConfig{};
    config.BaudRate = 38400;
    config.ByteSize = 8;
    config.Parity = 0;
    config.StopBits = 2;
    config.Flags = 0;
}

bool StartSystem(const QString &) { return false; }
void StopSystem() { CommInit = false; }
QString PortDevicePath(const QString &n) { return n; }
void CommPurge() {}
std::int64_t CommWrite(const void *, std::int64_t) { return 0; }
std::int64_t CommRead(void *, std::int64_t) { return 0; }
