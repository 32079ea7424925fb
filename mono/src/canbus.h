#pragma once
// The CAN interface library bound at run time, the frame log kept in test
// mode, and the stepper-motor module on the bus.
#include "mono/can_api.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <string>

namespace mono
{

// Library binding: "X" is libX.so or X.so in the module's own folder.
bool CanLoadLibrary();
void CanFreeLibrary();
bool CanLibraryBound();
void CanSetLibraryName(const std::string& name);
std::uint32_t CanWrite(TCanMessage& frame);
std::uint32_t CanRead(TCanMessage& frame);
std::string CanMessageText(const TCanMessage& frame);
void CanLogCreate(const std::string& path);
void CanLogLine(const std::string& text);
void CanSetLogging(bool on);
bool CanLogging();
// The folder of the loaded module, with a trailing '/'.
std::string ModuleFolder();

class TMotor
{
  public:
    explicit TMotor(const std::string& libraryBaseName);
    ~TMotor();
    TMotor(const TMotor&) = delete;
    TMotor& operator=(const TMotor&) = delete;

    int Initialize();
    int SetPosition(int value);
    int ReadPosition();
    int Poll();
    int Stop();
    int Goto(int value);
    int Reinit();
    int RequestSwitches();
    void ErrorText(std::uint32_t status, int& code);
    int CheckResponding();

    // Command identifiers for this module's block.
    std::uint32_t id(int command) const { return static_cast<std::uint32_t>(MBlock * 16 + command); }

    int canStatus = -1;
    int status = -1;
    std::string lastError;
    bool libraryLoaded = false;
    int position = -1;
    int NumModule = 0, MBlock = 0, RampStart = 0, RampEnd = 0, Current = 0;
    int LowerSwitch = 1, UpperSwitch = 0, TimeOut = 1000;
    bool switches[4] = {};
    bool resetSeen = true;
    int target = 0;
    QStringList echoList;
    QPointer<QPlainTextEdit> memo;

    bool switchPressed(int input) const { return input >= 1 && input <= 4 && switches[input - 1]; }

  private:
    int send(std::uint32_t id, int len, const std::uint8_t* data);
    int sendPosition(int command, int value);
    void setStatus(int s);
    void echo(const TCanMessage& frame);
    // Waits a little for the next frame on the module's clock.
    static void idle();
};

} // namespace mono
