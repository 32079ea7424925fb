#pragma once
// Stepped base form: the TRES scan model, manual moves, position display,
// status lamp and diagnosis memo shared by every monochromator.
#include "scanmode.h"

#include <QColor>
#include <QList>
#include <cstdint>

class QCheckBox;
class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QSpinBox;

namespace mono
{

class ModuleTimer;
class TMyButton;
class StatusLamp;

class TStpMonoBase : public TScanMode
{
    Q_OBJECT
  public:
    explicit TStpMonoBase(QWidget* parent = nullptr);

    virtual void SetUnit(const QString& text);
    virtual void SetMinPosition(float value) { lower_ = value; }
    virtual void SetMaxPosition(float value) { upper_ = value; }
    virtual void SetStart(float value);
    virtual void SetStop(float value);
    virtual void SetDelta(float value);
    virtual void SetManualDelta(float value);
    virtual void SetIRF(float value);
    virtual void ShowPosition(float value);
    virtual void GotoManual(float value);
    virtual bool Validate(bool report);
    virtual void ApplyManual();
    virtual float CurrentPosition() { return position_; }
    virtual float GetSecondParameter() { return 0.0f; }
    virtual float GetThirdParameter() { return 0.0f; }
    virtual int CurveIndex(std::int64_t counter);
    virtual int MoveToNext();
    // One bounded piece of a move: >0 still moving, 0 arrived, <0 an error code.
    virtual int GotoPosition(float target) = 0;

    void SetTestMode(int mode) override;
    int StopScan() override;
    int GetStatusString(std::string& buffer) override;
    int GetVersionText(std::string& buffer) override;
    int GetParameterNumber() override { return 1; }
    int GetUnitLabel(int index, std::string& unit, std::string& label) override;
    int GetStartStepStop(int index, float& start, float& step, float& stop) override;
    int NextPos(int& curve, float& position, float& param2, float& param3) override;
    int GetCurveNumber(int& count) override;
    void TabsChange() override;
    // True while a step or a timer's move piece runs with the form on the stack; freeing or
    // replacing the device must wait until it returns.
    bool InUse() const { return stepDepth_ > 0 || !timerFree_; }

    static QString FormatValue(float value);
    void SetManualTarget(float value);
    void BlinkLed(QColor colour);
    void LedOff();
    void AddDiagnosis(const QString& line);
    // Applied by every device's ReadConfig once all its keys are read.
    void ApplyConfigRules();

    // Scan geometry: n of the n + 1 positions, and the curves of a cycle.
    std::int64_t stepCount() const;
    std::int64_t perCycle() const;
    int repetitions() const;

    float start() const { return start_; }
    float stop() const { return stop_; }
    float delta() const { return delta_; }
    float irf() const { return irf_; }
    float manualDelta() const { return manDelta_; }
    float manualTarget() const { return manTarget_; }
    float lowerLimit() const { return lower_; }
    float upperLimit() const { return upper_; }
    QString unit() const { return unit_; }
    ModuleTimer* timer1() const { return timer1_; }

    // Handlers.
    void Timer1Timer();
    void MyButtonUpClick();
    void MyButtonDownClick();
    void ManStopButtonClick() { StopScan(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The pending text of a target the geometry cannot reach, or of a geometry
    // without a turn increment.
    void notePositionFault();

    QString unit_;
    float lower_ = 0, upper_ = 0;
    float start_ = 0, stop_ = 0, delta_ = 0;
    float manDelta_ = 0;
    float irf_ = 0;
    float position_ = 0;
    float manTarget_ = 0;
    std::int64_t lampTime_ = 0;
    int lastManual_ = 0;
    bool timerFree_ = true;
    float turnIncrement_ = 0;
    int stepsPerTurn_ = 0;
    std::int64_t lastCurveIndex_ = 0;
    int stepDepth_ = 0;

  private:
    QLineEdit* edit(const char* name, QWidget* page, int x, int y, int w = 90);
    void setStepsPanel();
    void setEnabledDuringScan(bool on);
    void fitStatusPanel();

    QLineEdit *EdStart_ = nullptr, *EdDelta_ = nullptr, *EdStop_ = nullptr, *EdIRF_ = nullptr,
              *EdRep_ = nullptr;
    QLineEdit *EdPos_ = nullptr, *EdDelta2_ = nullptr;
    QSpinBox *UpDRep_ = nullptr, *UpDDelta2_ = nullptr;
    QCheckBox* DoIRF_ = nullptr;
    QLabel *StepsPanel_ = nullptr, *Label1_ = nullptr, *PosPanel_ = nullptr;
    QFrame* statusPanel_ = nullptr;
    StatusLamp* lamp_ = nullptr;
    QPlainTextEdit* DiagnosisMemo_ = nullptr;
    QProgressBar* ProgressBar1_ = nullptr;
    ModuleTimer* timer1_ = nullptr;
    QList<QLabel*> unitLabels_;
};

} // namespace mono
