#pragma once
// The ST-9030 turned by the stepper-motor module on the CAN bus: calibrated
// against its lower limit switch, moved by absolute targets the module runs
// by itself while the form polls.
#include "stpmonobase.h"

#include <memory>

namespace mono
{

class TMotor;

class TST9030OV : public TStpMonoBase
{
    Q_OBJECT
  public:
    explicit TST9030OV(QWidget* parent = nullptr);
    ~TST9030OV() override;

    bool Initialize() override;
    int ReadConfig(const QString& path) override;
    void SetTestMode(int mode) override;
    int StopScan() override;
    int GetName(std::string& buffer) override;
    int MoveToNext() override;
    int GotoPosition(float target) override;
    void TabsChange() override;

    int PositionToSteps(float position, int& steps);
    float StepsToPosition(int steps);
    int Calibrate();
    void InitButtonClick();

    TMotor* motor() const { return motor_.get(); }
    void setGeometry(float turnIncrement, int stepsPerTurn, int minPos);

  private:
    int failEnd(int code);
    int pressedCheck(bool pressed);
    bool wait(int ms);
    std::unique_ptr<TMotor> motor_;
    int minPos_ = 5;
};

} // namespace mono
